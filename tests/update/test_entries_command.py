"""merovel-release entries on stored manifests: what it lists, what it refuses, and why."""
import os
import subprocess
import tempfile
import unittest

TOOL = os.path.join(os.environ.get("MEROVEL_BIN", "build/bin"), "merovel-release")

DIGEST = "0123456789abcdef0123456789abcdef"

# A manifest as an update server sends it: a page part in GBK with CR LF line ends, then the
# section with a comment, a skipped line and an entry after it.
MANIFEST = (
    "<html><head><title>\u66f4\u65b0</title></head>\r\n"
    "</html>\r\n"
    "[HTML_END]\r\n"
    "[FILE_LIST_BEGIN]\r\n"
    "// main program first\r\n"
    f"{DIGEST} qtpdmain.exe http://127.0.0.1:8080/qtpdmain.exe\r\n"
    "\r\n"
    f"{DIGEST}  data\\\u6587\u4ef6.txt\thttp://127.0.0.1:8080/f.zip\r\n"
    f"{DIGEST} missing-url\r\n"
    f"{'a' * 52} long-digest http://127.0.0.1:8080/x\r\n"
    f"{DIGEST} bin/tool.dll http://127.0.0.1:8080/t.k7v trailing words\r\n"
    "[FILE_LIST_END]\r\n"
    f"{DIGEST} after-the-end http://127.0.0.1:8080/no\r\n"
).encode("gbk")


def run(*args):
    return subprocess.run([TOOL, "entries", *args], capture_output=True, timeout=60)


class EntriesCommandTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def write(self, data, name="main.htm"):
        path = os.path.join(self.dir.name, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_lists_the_entries_and_reports_skipped_lines(self):
        path = self.write(MANIFEST)
        result = run(path)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(
            # The manifest's GBK paths are listed as the launcher names the files: UTF-8.
            result.stdout.decode().splitlines(),
            [
                f"{DIGEST}\tqtpdmain.exe\thttp://127.0.0.1:8080/qtpdmain.exe",
                f"{DIGEST}\tdata\\\u6587\u4ef6.txt\thttp://127.0.0.1:8080/f.zip",
                f"{DIGEST}\tbin/tool.dll\thttp://127.0.0.1:8080/t.k7v",
            ],
        )
        errors = result.stderr.decode().splitlines()
        self.assertEqual(len(errors), 2, errors)
        self.assertTrue(errors[0].startswith(f"{path}:9: skipped: fewer than three"), errors[0])
        self.assertTrue(errors[1].startswith(f"{path}:10: skipped: digest longer"), errors[1])

    def test_section_without_end_line_is_listed_with_a_note(self):
        path = self.write(b"x[HTML_END]\n[file_list_begin] v2\nd p u")
        result = run(path)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, b"d\tp\tu\n")
        self.assertIn(b"no [FILE_LIST_END]", result.stderr)

    def test_refused_manifests_exit_2_with_the_reason(self):
        cases = [
            (b"", b"empty"),
            (b"<html>no marker</html>\n[FILE_LIST_BEGIN]\nd p u\n", b"no [HTML_END]"),
            (b"[HTML_END]\n[FILE_LIST_BEGIN]\nd p u\n[HTML_END]", b"begins with [HTML_END]"),
            (b"page\n[HTML_END]\n d p u\n", b"no file-list section"),
            (b"page\n[HTML_END]\n\0[FILE_LIST_BEGIN]\nd p u\n", b"no file-list section"),
        ]
        for content, reason in cases:
            with self.subTest(content=content):
                path = self.write(content)
                result = run(path)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, b"")
                self.assertIn(path.encode(), result.stderr)
                self.assertIn(reason, result.stderr)
                self.assertNotIn(b"usage:", result.stderr)

    def test_unreadable_manifest_is_named_with_its_cause(self):
        os.mkdir(os.path.join(self.dir.name, "folder"))
        for name, cause in (("missing.htm", b"No such file"), ("folder", b"folder")):
            with self.subTest(name=name):
                path = os.path.join(self.dir.name, name)
                result = run(path)
                self.assertEqual(result.returncode, 1)
                self.assertIn(path.encode(), result.stderr)
                self.assertIn(cause, result.stderr)

    def test_bad_arguments_give_usage_and_status_2(self):
        path = self.write(MANIFEST)
        for args in ([], [path, path], ["-v"]):
            with self.subTest(args=args):
                result = run(*args)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, b"")
                self.assertIn(b"usage: merovel-release entries MANIFEST", result.stderr)


if __name__ == "__main__":
    unittest.main()
