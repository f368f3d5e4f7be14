"""scripts/unpack-release, which lays out the release a setup program carries: from a site that
merovel-release publishes, the files as a first start would install them and the manifest as
data/main.htm; from a damaged site, an error naming the file and nothing claimed done."""
import os
import shutil
import subprocess
import tempfile
import unittest
import zipfile

from e2e import manifest, md5, read, write

SOURCE_DIR = os.environ["MEROVEL_SOURCE_DIR"]
BIN = os.environ["MEROVEL_BIN"]
UNPACK = os.path.join(SOURCE_DIR, "scripts", "unpack-release")
FILES = {"qtpdmain.exe": b"MZ main program", "readme.txt": b"Merovel 1.2\r\n",
         "文档/说明.txt": "说明".encode("gbk"), "lib/core.dat": os.urandom(70000)}


class UnpackReleaseTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="merovel-unpack-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.site = os.path.join(self.work, "site")
        self.out = os.path.join(self.work, "out")

    def publish(self, *extra):
        root = os.path.join(self.work, "root")
        for name, data in FILES.items():
            write(os.path.join(root, name), data)
        subprocess.run([os.path.join(BIN, "merovel-release"), "publish", "--root", root,
                        "--base-url", "http://update.example.net/files/1.2", "--out", self.site,
                        *extra], check=True, capture_output=True)

    def unpack(self):
        return subprocess.run([UNPACK, self.site, self.out], capture_output=True, text=True)

    def test_published_sites_unpack_to_what_a_first_start_installs(self):
        for extra in ([], ["--zip"]):
            with self.subTest(publish=extra):
                shutil.rmtree(self.site, True)
                shutil.rmtree(self.out, True)
                self.publish(*extra)
                done = self.unpack()
                self.assertEqual(done.returncode, 0, done.stderr)
                for name, data in FILES.items():
                    self.assertEqual(read(os.path.join(self.out, name)), data, name)
                self.assertEqual(read(os.path.join(self.out, "data/main.htm")),
                                 read(os.path.join(self.site, "qtpd/main.asp")))
                listed = set(FILES) | {"data/main.htm"}
                found = {os.path.relpath(os.path.join(top, f), self.out)
                         for top, _, files in os.walk(self.out) for f in files}
                self.assertEqual(found, listed)

    def test_entries_the_launcher_skips_are_left_out(self):
        good = b"listed"
        write(os.path.join(self.site, "f/good.txt"), good)
        url = b"http://h/f/good.txt"
        digest = md5(good).encode()
        write(os.path.join(self.site, "qtpd/main.asp"), manifest([
            digest + b" good.txt " + url,
            b"// " + digest + b" commented.txt " + url,
            digest + b" ..\\outside.txt " + url,
            digest + b" data\\main.htm " + url,
            digest + b" merovel-launcher.exe " + url,
            digest + b" two-tokens.txt",
            digest + b" good.txt.merovel-new " + url,
        ]))
        done = self.unpack()
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(sorted(os.listdir(self.out)), ["data", "good.txt"])
        self.assertFalse(os.path.exists(os.path.join(self.work, "outside.txt")))

    def test_a_damaged_site_is_refused_with_the_file_named(self):
        # (what is done to the published site, the file the error names)
        def remove(path):
            os.remove(path)

        def change(path):
            write(path, read(path) + b"x")

        def not_a_zip(path):
            write(path, b"PK but no archive")

        cases = [("missing file", remove, "readme.txt"), ("changed file", change, "readme.txt"),
                 ("damaged archive", not_a_zip, "lib/core.dat")]
        for case, damage, name in cases:
            with self.subTest(case=case):
                shutil.rmtree(self.site, True)
                shutil.rmtree(self.out, True)
                self.publish(*(["--zip"] if case == "damaged archive" else []))
                ends = ("/" + name, "/" + name + ".zip")
                target = [os.path.join(top, f) for top, _, files in os.walk(self.site)
                          for f in files if os.path.join(top, f).endswith(ends)]
                self.assertEqual(len(target), 1, target)
                damage(target[0])
                done = self.unpack()
                self.assertEqual(done.returncode, 1)
                self.assertIn(os.path.basename(name), done.stderr)
                self.assertRegex(done.stderr, r"^unpack-release: ")

        # (arguments, exit status): usage errors, and a folder that is no site.
        for args, status in (([], 2), ([self.site], 2), (["--help", self.out], 2),
                             ([self.work, self.out], 1)):
            with self.subTest(args=args):
                done = subprocess.run([UNPACK, *args], capture_output=True, text=True)
                self.assertEqual(done.returncode, status)
                self.assertTrue(done.stderr.startswith(("usage:", "unpack-release:")))
                self.assertFalse(os.path.exists(os.path.join(self.out, "data")))


if __name__ == "__main__":
    unittest.main()
