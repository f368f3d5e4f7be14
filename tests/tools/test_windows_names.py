"""File names between a Linux publisher and launchers on every platform: the manifest carries
its paths in GBK (code page 936), so the publisher converts the UTF-8 names of its release and
refuses every name that Windows, for which the manifest is made, cannot hold as it is; the
Linux launcher turns the GBK paths back into UTF-8 names, and skips the devices' names."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from e2e import RECORDER, manifest, md5, read, start_launcher, write
from nginx import Nginx

BIN = os.environ["MEROVEL_BIN"]
TOOL = os.path.join(BIN, "merovel-release")
E2E_BIN = os.environ["MEROVEL_E2E_BIN"]
PORT = int(os.environ["MEROVEL_TEST_PORT"])
BASE = "http://127.0.0.1:9/files"
STAMP = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d ")


def run(*args):
    return subprocess.run([TOOL, *args], capture_output=True, timeout=120,
                          stdin=subprocess.DEVNULL)


def snapshot(folder):
    found = {}
    for top, dirs, names in os.walk(folder):
        for name in dirs + names:
            path = os.path.join(top, name)
            found[os.path.relpath(path, folder)] = read(path) if os.path.isfile(path) else None
    return found


def gbk(text):
    """`text` in code page 936, which writes the euro sign as 0x80 (Python's GBK has none)."""
    return b"\x80".join(part.encode("gbk") for part in text.split("€"))


def listed(manifest_bytes):
    """The local paths of a manifest's entries, as bytes."""
    section = manifest_bytes.split(b"[FILE_LIST_BEGIN]\r\n", 1)[1].split(b"[FILE_LIST_END]")[0]
    return [line.split(b" ")[1] for line in section.splitlines() if line]


class Workspace(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="merovel-windows-names-")
        os.chmod(self.work, 0o755)
        self.addCleanup(shutil.rmtree, self.work, True)
        self.root = os.path.join(self.work, "release")
        self.site = os.path.join(self.work, "site")
        os.makedirs(self.root)

    def release(self, names):
        """A release holding a file for each name (bytes or text), its content the name."""
        shutil.rmtree(self.root, ignore_errors=True)
        os.makedirs(self.root)
        for name in names:
            raw = os.fsencode(name)
            write(os.path.join(os.fsencode(self.root), raw), raw + b"\n")

    def publish(self, base=BASE):
        return run("publish", "--root", self.root, "--base-url", base, "--out", self.site)


class PublisherRefusesWindowsNamesTest(Workspace):
    """Each release holds one name Windows cannot take as it is, beside a good one: publish
    exits 2 naming the file (both files for a pair), and writes nothing."""

    CASES = [
        # (the release's names, those the refusal names)
        # Devices, in any case, component and spelling.
        (["COM1"], ["COM1"]),
        (["aux.txt"], ["aux.txt"]),
        (["CON"], ["CON"]),
        (["Nul.tar.gz"], ["Nul.tar.gz"]),
        (["lpt9.log"], ["lpt9.log"]),
        (["con .txt"], ["con .txt"]),
        (["CONOUT$"], ["CONOUT$"]),
        (["prn/readme.txt"], ["prn/readme.txt"]),
        (["bin/com0.dll"], ["bin/com0.dll"]),
        # A stream's colon, and the other characters Windows refuses in names.
        (["a:b.txt"], ["a:b.txt"]),
        (["what?.txt"], ["what?.txt"]),
        (["a<b>.txt"], ["a<b>.txt"]),
        (["star*.txt"], ["star*.txt"]),
        (["bar|.txt"], ["bar|.txt"]),
        (["tab\t.txt"], ["tab\t.txt"]),
        # Trailing dots and blanks, which Windows drops, in the file or a folder above it.
        (["trail."], ["trail."]),
        (["blank "], ["blank "]),
        (["folder./x.txt"], ["folder./x.txt"]),
        (["folder /x.txt"], ["folder /x.txt"]),
        # Characters GBK has no code for, and a name that is no UTF-8 text at all (GBK bytes).
        (["한국어.txt"], ["한국어.txt"]),
        (["emoji\U0001F600.txt"], ["emoji\U0001F600.txt"]),
        (["Äpfel.txt"], ["Äpfel.txt"]),
        ([b"\xd6\xd0\xce\xc4.txt"], [b"\xd6\xd0\xce\xc4.txt"]),
        # Names Windows takes for one file: both are named.
        (["Readme.txt", "README.TXT"], ["Readme.txt", "README.TXT"]),
        (["Docs/a.txt", "docs/A.TXT"], ["Docs/a.txt", "docs/A.TXT"]),
        (["x", "X/y.txt"], ["x", "X/y.txt"]),
        (["Файл.txt", "файл.txt"], ["Файл.txt", "файл.txt"]),
        (["Ｂ.txt", "ｂ.txt"], ["Ｂ.txt", "ｂ.txt"]),
    ]

    def test_cases(self):
        for names, named in self.CASES:
            with self.subTest(names=names):
                self.release(["good.txt", *names])
                before = snapshot(self.work)
                result = self.publish()
                self.assertEqual(result.returncode, 2, result.stderr)
                refusals = [line for line in result.stderr.splitlines()
                            if b"cannot be published" not in line]
                self.assertEqual(len(refusals), 1, result.stderr)
                for name in named:
                    self.assertIn(os.path.join(os.fsencode(self.root), os.fsencode(name)),
                                  refusals[0])
                self.assertNotIn(b"good.txt", result.stderr)
                self.assertEqual(snapshot(self.work), before)

    def test_names_close_to_refused_ones_are_published_in_gbk(self):
        names = ["console.txt", "COM10", "auxiliary", "nul_", "com1x.dll", "a.b.c",
                 "价格€.txt", "文档/说明.txt", "乗.txt", "Docs/a.txt", "docs/b.txt",
                 "Αβγ.txt", "Ⅻ.txt", "x.y/z"]
        self.release(names)
        result = self.publish()
        self.assertEqual(result.returncode, 0, result.stderr)
        expected = sorted(gbk(name.replace("/", "\\")) for name in names)
        with open(os.path.join(self.site, "qtpd", "main.asp"), "rb") as f:
            self.assertEqual(sorted(listed(f.read())), expected)


class GbkNamesInstallTest(Workspace):
    """A release with Chinese names published from UTF-8 names, and a manifest written in GBK
    by hand, served by nginx to the Linux launcher: it installs the UTF-8 names, logs them in
    UTF-8, shows them on its console, and finds them current at the next start."""

    def setUp(self):
        super().setUp()
        self.install = os.path.join(self.work, "install")
        os.makedirs(self.install)
        shutil.copy2(os.path.join(E2E_BIN, "launcher-loopback"),
                     os.path.join(self.install, "merovel-launcher"))
        write(os.path.join(self.install, "qtpdmain.exe"), RECORDER)
        os.chmod(os.path.join(self.install, "qtpdmain.exe"), 0o755)

    def serve(self, folder):
        server = Nginx(folder, PORT)
        server.start()
        self.addCleanup(server.stop)

    def start(self):
        launcher = start_launcher(os.path.join(self.install, "merovel-launcher"), self.work)
        _, err = launcher.communicate(timeout=300)
        self.assertEqual(launcher.returncode, 0, err.decode(errors="replace"))
        return err.decode()

    def log(self):
        lines = read(os.path.join(self.install, "data", "launcher.log")).decode().splitlines()
        return [STAMP.sub("", line) for line in lines]

    def installed_files(self):
        found = {}
        for top, _, names in os.walk(self.install):
            for name in names:
                relative = os.path.relpath(os.path.join(top, name), self.install)
                if relative.split(os.sep)[0] not in ("data", "merovel-launcher", "qtpdmain.exe",
                                                     "ran-with.txt"):
                    found[relative] = read(os.path.join(top, name))
        return found

    def test_published_from_utf8_names(self):
        names = ["文档/说明.txt", "价格€.txt", "乗/表.dat", "readme.txt"]
        self.release(names)
        result = self.publish(base=f"http://127.0.0.1:{PORT}/files")
        self.assertEqual(result.returncode, 0, result.stderr)
        live = os.path.join(self.site, "qtpd", "main.asp")
        # What a Windows launcher reads: the names in code page 936.
        self.assertEqual(sorted(listed(read(live))),
                         sorted(gbk(name.replace("/", "\\")) for name in names))
        self.serve(self.site)

        err = self.start()
        self.assertEqual(self.installed_files(), {name: name.encode() + b"\n" for name in names})
        # The tool's other commands read the GBK manifest as the launcher does.
        locals_ = sorted(name.replace("/", "\\") for name in names)
        check = run("check", "--root", self.install, live)
        self.assertEqual(sorted(check.stdout.decode().splitlines()),
                         [f"current\t{local}" for local in locals_], check.stderr)
        entries = run("entries", live)
        self.assertEqual(sorted(line.split("\t")[1] for line in entries.stdout.decode().splitlines()),
                         locals_, entries.stderr)
        verify = run("verify", f"http://127.0.0.1:{PORT}/")
        self.assertEqual((verify.returncode, verify.stdout.decode().splitlines()[-1]),
                         (0, f"{len(names)} file(s) checked, 0 bad"), verify.stderr)
        dry = run("publish", "--root", self.root, "--base-url", f"http://127.0.0.1:{PORT}/files",
                  "--out", self.site, "--dry-run")
        self.assertIn(f"{len(names)} unchanged".encode(), dry.stdout)
        log = self.log()
        for name in names:
            local = name.replace("/", "\\")
            self.assertIn(f"更新文件:{local} ....", err)
            self.assertTrue(any(re.fullmatch(rf"updated {re.escape(local)}: \d+ bytes in .*", line)
                                for line in log), log)
        self.start()
        for name in names:
            self.assertIn(f"current {name.replace('/', chr(92))}", self.log())
        self.assertEqual(self.installed_files(), {name: name.encode() + b"\n" for name in names})

    def test_hand_written_gbk_manifest(self):
        served = os.path.join(self.work, "served")
        content = b"content\n"
        write(os.path.join(served, "f"), content)
        url = f"http://127.0.0.1:{PORT}/f".encode()
        paths = [
            "数据\\说明.txt".encode("gbk"),
            # Skipped: the UTF-8 bytes of a name (no GBK text), a device in any spelling.
            "한국어.txt".encode(),
            b"AUX",
            b"sub\\con.txt",
            b"COM1.log",
        ]
        write(os.path.join(served, "qtpd", "main.asp"),
              manifest([md5(content).encode() + b" " + path + b" " + url for path in paths]))
        self.serve(served)

        err = self.start()
        self.assertEqual(self.installed_files(), {"数据/说明.txt": content})
        self.assertIn("更新文件:数据\\说明.txt ....", err)
        log = self.log()
        for line in [r"skipped \\xED\\x95\\x9C\\xEA\\xB5\\xAD\\xEC\\x96\\xB4\.txt: "
                     r"not a name in code page 936 \(GBK\)",
                     r"skipped AUX: names a Windows device",
                     r"skipped sub\\con\.txt: names a Windows device",
                     r"skipped COM1\.log: names a Windows device",
                     r"updated 数据\\说明\.txt: 8 bytes in .*"]:
            self.assertTrue(any(re.fullmatch(line, entry) for entry in log), (line, log))
        self.assertFalse(os.path.exists(os.path.join(self.install, "sub")))


if __name__ == "__main__":
    unittest.main()
