"""Writes a zip archive with Python's zipfile, for the zip tests.

    make_zip.py OUT [--method stored|deflated] [--stream] [--stub N] [--comment N] ENTRY...

ENTRY is NAME=PATH (an entry named exactly NAME holding PATH's bytes, with PATH's
modification time and mode) or a bare NAME (an empty entry; a folder entry when NAME ends
with a slash). --stream writes through an unseekable stream, so every entry carries a data
descriptor; --stub puts N bytes in front of the archive without adjusting its offsets;
--comment gives the archive a comment of N bytes. No entries gives an empty archive.
"""
import argparse
import io
import os
import time
import zipfile


class Unseekable(io.RawIOBase):
    """A write-only stream that cannot tell its position, as a pipe."""

    def __init__(self, sink):
        super().__init__()
        self.sink = sink

    def writable(self):
        return True

    def write(self, data):
        self.sink.write(data)
        return len(data)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("entries", nargs="*")
    parser.add_argument("--method", choices=["stored", "deflated"], default="deflated")
    parser.add_argument("--stream", action="store_true")
    parser.add_argument("--stub", type=int, default=0)
    parser.add_argument("--comment", type=int, default=0)
    args = parser.parse_intermixed_args()
    method = zipfile.ZIP_STORED if args.method == "stored" else zipfile.ZIP_DEFLATED

    buffer = io.BytesIO()
    target = Unseekable(buffer) if args.stream else buffer
    with zipfile.ZipFile(target, "w", compression=method) as archive:
        for entry in args.entries:
            name, _, path = entry.partition("=")
            if not path:
                archive.writestr(name, b"")
                continue
            status = os.stat(path)
            # A ZipInfo of our own keeps the name exactly as given (write() would normalise it).
            info = zipfile.ZipInfo(name, time.localtime(status.st_mtime)[:6])
            info.external_attr = (status.st_mode & 0xFFFF) << 16
            info.compress_type = method
            with open(path, "rb") as source:
                archive.writestr(info, source.read())
        archive.comment = b"c" * args.comment

    with open(args.out, "wb") as out:
        out.write(b"\x7fSTUB" * (args.stub // 5) + b"S" * (args.stub % 5))
        out.write(buffer.getvalue())


if __name__ == "__main__":
    main()
