"""The .deb of each program, built by cpack from this build tree and unpacked with dpkg -x into
a scratch root: the files are where the desktop entry and the manual pages say, the library
dependencies are declared, each package has its own summary and description, and lintian finds
neither an error nor a warning."""
import configparser
import glob
import gzip
import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest

import debs

BINARY_DIR = debs.BINARY_DIR


class DebianPackagesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="merovel-packages-")
        try:
            cls.debs = debs.build(cls.work)
        except BaseException:
            shutil.rmtree(cls.work, True)
            raise

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, True)

    def unpack(self, package):
        root = tempfile.mkdtemp(prefix="root-", dir=self.work)
        subprocess.run(["dpkg", "-x", self.debs[package], root], check=True)
        return root

    def field(self, package, name):
        return debs.field(self.debs[package], name)

    def check_man_page(self, root, page_name):
        page = os.path.join(root, "usr/share/man/man1", page_name + ".1.gz")
        self.assertTrue(os.path.isfile(page), page)
        # Compressed as policy asks: best compression, no name or time stored.
        with open(page, "rb") as f:
            header = f.read(10)
        self.assertEqual(header[:3], b"\x1f\x8b\x08")
        self.assertEqual(header[3] & 0x08, 0, f"{page}: stores a file name")
        self.assertEqual(header[4:8], bytes(4), f"{page}: stores a time")
        self.assertEqual(header[8], 2, f"{page}: not compressed with -9")
        rendered = subprocess.run(["man", "-l", page], capture_output=True, text=True,
                                  env=dict(os.environ, MANWIDTH="100", MAN_KEEP_FORMATTING=""))
        self.assertEqual(rendered.returncode, 0, rendered.stderr)
        self.assertEqual(rendered.stderr, "")
        self.assertIn(page_name, rendered.stdout.splitlines()[0].lower())
        return rendered.stdout

    def test_one_package_per_program_with_library_dependencies(self):
        self.assertEqual(sorted(self.debs), ["merovel-launcher", "merovel-release"])
        expected = {"merovel-launcher": ["libc6", "libgtk-3-0", "libcurl4", "zlib1g"],
                    "merovel-release": ["libc6", "libzip4", "libcurl4"]}
        for package, libraries in expected.items():
            with self.subTest(package=package):
                depends = self.field(package, "Depends")
                names = {re.split(r"[ (]", d.strip())[0] for d in depends.split(",")}
                for library in libraries:
                    self.assertIn(library, names, depends)
                self.assertEqual(self.field(package, "Version"),
                                 open(os.path.join(BINARY_DIR, "CMakeCache.txt")).read()
                                 .split("CMAKE_PROJECT_VERSION:STATIC=")[1].split("\n")[0])

    def test_each_package_has_its_own_summary_and_description(self):
        summaries = set()
        for package in self.debs:
            with self.subTest(package=package):
                summary, *body = self.field(package, "Description").split("\n")
                summaries.add(summary)
                self.assertRegex(summary, r"^[a-z][^;]{10,79}$")
                self.assertGreaterEqual(len(body), 2)
                for line in body:
                    # dpkg-deb -f keeps the field's continuation space; a list joined by
                    # CMake would show as a line starting with ';'.
                    self.assertRegex(line, r"^ (\S.{0,78}|\.)$")
        self.assertEqual(len(summaries), len(self.debs))

    def test_lintian_finds_no_error_or_warning(self):
        checked = subprocess.run(["lintian", "--fail-on", "error,warning", "--no-tag-display-limit",
                                  *self.debs.values()], capture_output=True, text=True,
                                 timeout=300)
        tags = [line for line in checked.stdout.splitlines() if re.match(r"^[EW]: ", line)]
        self.assertEqual(tags, [])
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)

    def test_each_package_documents_its_copyright_and_changes(self):
        for package in self.debs:
            with self.subTest(package=package):
                doc = os.path.join(self.unpack(package), "usr/share/doc", package)
                with open(os.path.join(doc, "copyright")) as f:
                    copyright_text = f.read()
                self.assertRegex(copyright_text, r"^Format: https://www\.debian\.org/")
                self.assertRegex(copyright_text, r"\nLicense: \S")
                with gzip.open(os.path.join(doc, "changelog.gz"), "rt") as f:
                    first = f.readline()
                self.assertIn(f"({self.field(package, 'Version')})", first)

    def test_launcher_files_are_where_its_desktop_entry_says(self):
        root = self.unpack("merovel-launcher")
        entry_path = os.path.join(root, "usr/share/applications/merovel-launcher.desktop")
        validated = subprocess.run(["desktop-file-validate", entry_path], capture_output=True,
                                   text=True)
        self.assertEqual(validated.returncode, 0, validated.stdout + validated.stderr)
        self.assertEqual(validated.stdout, "")
        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str
        entry.read(entry_path)
        desktop = entry["Desktop Entry"]
        # The per-user command, found on PATH: never the launcher itself, whose folder it would
        # fill with the application.
        self.assertEqual(desktop["Exec"], "merovel")
        self.assertTrue(os.access(os.path.join(root, "usr/bin/merovel"), os.X_OK))
        self.assertTrue(os.access(os.path.join(root, "usr/lib/merovel/merovel-launcher"),
                                  os.X_OK))
        self.assertEqual(sorted(os.listdir(os.path.join(root, "usr/bin"))), ["merovel"])

        icons = glob.glob(os.path.join(root, "usr/share/icons/hicolor/*/apps",
                                       desktop["Icon"] + ".png"))
        sizes = []
        for icon in icons:
            with open(icon, "rb") as f:
                head = f.read(24)
            self.assertEqual(head[:8], b"\x89PNG\r\n\x1a\n", icon)
            width, height = struct.unpack(">II", head[16:24])
            self.assertEqual(f"{width}x{height}", icon.split(os.sep)[-3])
            sizes.append(width)
        self.assertEqual(sorted(sizes), [32, 48, 64, 128, 256])

        for page in ("merovel", "merovel-launcher"):
            with self.subTest(page=page):
                self.check_man_page(root, page)

    def test_release_tool_and_a_man_page_for_each_of_its_commands(self):
        root = self.unpack("merovel-release")
        tool = os.path.join(root, "usr/bin/merovel-release")
        version = subprocess.run([tool, "--version"], capture_output=True, text=True)
        self.assertEqual(version.returncode, 0)
        self.assertTrue(version.stdout.startswith("merovel-release "))
        page = self.check_man_page(root, "merovel-release")
        listed = re.findall(r"^  (\w+) ", subprocess.run([tool, "--help"], capture_output=True,
                                                          text=True).stdout, re.M)
        self.assertGreaterEqual(len(listed), 7)
        for command in listed:
            with self.subTest(command=command):
                self.assertRegex(page, rf"\n {{4,}}{command} ")
        self.assertEqual(sorted(os.listdir(os.path.join(root, "usr/bin"))), ["merovel-release"])


if __name__ == "__main__":
    unittest.main()
