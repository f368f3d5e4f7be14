"""merovel-release digest against md5sum, on the files a publisher meets."""
import os
import subprocess
import tempfile
import unittest

TOOL = os.path.join(os.environ.get("MEROVEL_BIN", "build/bin"), "merovel-release")


def run(*args, cwd=None):
    return subprocess.run([TOOL, "digest", *args], cwd=cwd, capture_output=True, timeout=120)


class DigestCommandTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.root = self.dir.name

    def tearDown(self):
        self.dir.cleanup()

    def write(self, name, data):
        path = os.path.join(self.root, name)
        with open(path, "wb") as f:
            f.write(data)
        return name

    def test_output_is_byte_for_byte_md5sums(self):
        names = [
            self.write("empty", b""),
            self.write("small.txt", b"abc"),
            self.write("random.bin", os.urandom(5 * 1024 * 1024 + 3)),
            # md5sum escapes names holding a backslash or a line end; so must we.
            self.write("back\\slash", b"x"),
            self.write("new\nline", b"y"),
            self.write("中文 名.dat", b"z" * 70000),
            self.write("-dash", b"-"),
        ]
        args = ["--", *names]
        ours = run(*args, cwd=self.root)
        theirs = subprocess.run(["md5sum", *args], cwd=self.root, capture_output=True)
        self.assertEqual(ours.returncode, 0, ours.stderr)
        self.assertEqual(ours.stdout, theirs.stdout)
        self.assertEqual(ours.stderr, b"")

    def test_unreadable_files_are_named_and_the_rest_still_printed(self):
        self.write("good", b"abc")
        os.mkdir(os.path.join(self.root, "folder"))
        result = run("missing", "good", "folder", cwd=self.root)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, b"900150983cd24fb0d6963f7d28e17f72  good\n")
        errors = result.stderr.decode().splitlines()
        self.assertEqual(len(errors), 2, errors)
        self.assertIn("missing", errors[0])
        self.assertIn("No such file", errors[0])
        self.assertIn("folder", errors[1])
        self.assertIn("directory", errors[1])

    def test_bad_arguments_give_usage_and_status_2(self):
        for args in ([], ["--"], ["-x", "file"]):
            with self.subTest(args=args):
                result = run(*args, cwd=self.root)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, b"")
                self.assertIn(b"usage: merovel-release digest FILE...", result.stderr)

    def test_full_output_is_an_error(self):
        name = self.write("f", b"abc")
        with open("/dev/full", "wb") as full:
            result = subprocess.run([TOOL, "digest", name], cwd=self.root, stdout=full,
                                    stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"standard output", result.stderr)


if __name__ == "__main__":
    unittest.main()
