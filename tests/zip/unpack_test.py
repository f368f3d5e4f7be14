"""merovel-release unpack against unzip: on any single-entry archive that Python's zipfile or
Info-ZIP zip makes, the file the launcher would install holds what unzip extracts."""
import io
import os
import random
import shutil
import subprocess
import tempfile
import unittest
import zipfile

from make_zip import Unseekable

TOOL = os.path.join(os.environ.get("MEROVEL_BIN", ""), "merovel-release")


def unpack(archive):
    return subprocess.run([TOOL, "unpack", archive], capture_output=True)


def unzip_content(archive):
    """The first entry's bytes as unzip extracts them."""
    done = subprocess.run(["unzip", "-p", archive], capture_output=True)
    # Status 1 is a warning only, such as bytes in front of the archive.
    if done.returncode not in (0, 1):
        raise AssertionError("unzip failed on %s: %r" % (archive, done.stderr))
    return done.stdout


def random_content(rng):
    kind = rng.choice(["empty", "text", "binary", "boundary"])
    if kind == "empty":
        return b""
    if kind == "boundary":
        # Sizes at the edges of the copy chunk and the input block.
        size = rng.choice([10240, 16384, 20480, 32768]) + rng.choice([-1, 0, 1])
        return bytes(rng.getrandbits(8) for _ in range(size))
    size = rng.choice([1, 100, 5000, 70000, 300000])
    if kind == "binary":
        return rng.randbytes(size)
    words = [b"update ", b"launcher ", b"zip ", b"entry\n", b"digest ",
             "\u66f4\u65b0 ".encode()]
    text = b"".join(rng.choice(words) for _ in range(size // 6 + 1))
    return text[:size]


class UnpackAgreesWithUnzip(unittest.TestCase):
    def setUp(self):
        self.assertTrue(os.access(TOOL, os.X_OK), "merovel-release is not built at " + TOOL)
        self.dir = tempfile.mkdtemp(prefix="merovel-unpack-")
        self.addCleanup(shutil.rmtree, self.dir)
        self.count = 0

    def folder(self):
        self.count += 1
        path = os.path.join(self.dir, "case%d" % self.count)
        os.mkdir(path)
        return path

    def check_agrees(self, archive, what):
        expected = unzip_content(archive)
        done = unpack(archive)
        self.assertEqual(done.returncode, 0, "%s: %r" % (what, done.stderr))
        out_path = done.stdout.decode().rstrip("\n")
        self.assertTrue(os.path.isabs(out_path), what)
        self.assertEqual(os.path.dirname(out_path), os.path.dirname(archive), what)
        with open(out_path, "rb") as unpacked:
            self.assertEqual(unpacked.read(), expected, what)

    def test_zipfile_archives(self):
        rng = random.Random(20240501)
        for _ in range(40):
            content = random_content(rng)
            method = rng.choice([zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED])
            level = rng.randint(0, 9)
            stream = rng.random() < 0.3
            stub = rng.choice([0, 0, 0, 512])
            comment = rng.choice([0, 0, 100, 5000])
            what = "zipfile %d bytes method %d level %d stream %s stub %d comment %d" % (
                len(content), method, level, stream, stub, comment)
            buffer = io.BytesIO()
            target = Unseekable(buffer) if stream else buffer
            with zipfile.ZipFile(target, "w", compression=method, compresslevel=level) as z:
                z.writestr("entry.bin", content)
                z.comment = b"c" * comment
            archive = os.path.join(self.folder(), "package.zip")
            with open(archive, "wb") as out:
                out.write(b"S" * stub + buffer.getvalue())
            self.check_agrees(archive, what)

    def test_info_zip_archives(self):
        rng = random.Random(7)
        for _ in range(25):
            content = random_content(rng)
            level = rng.randint(0, 9)
            piped = rng.random() < 0.3
            folder = self.folder()
            source = os.path.join(folder, "source", "entry.dat")
            os.mkdir(os.path.dirname(source))
            with open(source, "wb") as out:
                out.write(content)
            archive = os.path.join(folder, "package.zip")
            what = "zip -%d %d bytes piped %s" % (level, len(content), piped)
            if piped:
                # Through a pipe zip cannot seek back: it writes data descriptors.
                with open(archive, "wb") as out, subprocess.Popen(
                        ["zip", "-q", "-%d" % level, "-", "entry.dat"],
                        cwd=os.path.dirname(source), stdout=subprocess.PIPE) as zip_out:
                    shutil.copyfileobj(zip_out.stdout, out)
                self.assertEqual(zip_out.returncode, 0)
            else:
                subprocess.run(["zip", "-q", "-%d" % level, archive, "entry.dat"],
                               cwd=os.path.dirname(source), check=True)
            self.check_agrees(archive, what)

    def test_entry_read_from_standard_input(self):
        archive = os.path.join(self.folder(), "package.zip")
        data = b"from a pipe\n" * 1000
        subprocess.run(["zip", "-q", "-fz-", archive, "-"], input=data, check=True)
        self.check_agrees(archive, "zip of standard input")
        # By default zip gives a streamed entry ZIP64 sizes, which the launcher does not read:
        # refused as not a usable archive, nothing created.
        zip64 = os.path.join(self.folder(), "package.zip")
        subprocess.run(["zip", "-q", zip64, "-"], input=data, check=True)
        done = unpack(zip64)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stdout, b"\n")
        self.assertIn("zipBadArchive", done.stderr.decode())
        self.assertEqual(os.listdir(os.path.dirname(zip64)), ["package.zip"])

    def test_both_refuse_a_corrupt_entry(self):
        archive = os.path.join(self.folder(), "package.zip")
        with zipfile.ZipFile(archive, "w", compression=zipfile.ZIP_STORED) as z:
            z.writestr("entry.bin", b"0123456789" * 100)
        with open(archive, "r+b") as f:
            data = f.read()
            at = data.index(b"0123456789")
            f.seek(at + 5)
            f.write(b"X")
        tested = subprocess.run(["unzip", "-tq", archive], capture_output=True)
        self.assertNotEqual(tested.returncode, 0)
        done = unpack(archive)
        self.assertEqual(done.returncode, 1)
        # The file exists (complete, unverified) and is reported; the cause names the archive.
        self.assertEqual(done.stdout.decode().rstrip("\n"),
                         os.path.join(os.path.dirname(archive), "entry.bin"))
        self.assertIn(archive, done.stderr.decode())
        self.assertIn("zipCrcMismatch", done.stderr.decode())


class UnpackCommandLine(unittest.TestCase):
    def test_not_an_archive_prints_an_empty_line_and_the_cause(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "notes.txt")
            with open(path, "w") as out:
                out.write("no archive here\n")
            done = unpack(path)
            self.assertEqual(done.returncode, 1)
            self.assertEqual(done.stdout, b"\n")
            self.assertIn(path, done.stderr.decode())
            self.assertEqual(os.listdir(folder), ["notes.txt"])

    def test_bad_arguments_give_usage_and_status_2(self):
        for args in ([], ["a.zip", "b.zip"], ["--verbose", "a.zip"], [""]):
            with self.subTest(args=args):
                done = subprocess.run([TOOL, "unpack"] + args, capture_output=True)
                self.assertEqual(done.returncode, 2)
                self.assertIn(b"usage: merovel-release unpack ARCHIVE", done.stderr)
                self.assertEqual(done.stdout, b"")


if __name__ == "__main__":
    unittest.main()
