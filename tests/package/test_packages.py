"""The .deb of each program, built by cpack from this build tree and unpacked with dpkg -x into
a scratch root: the files are where the desktop entry and the manual pages say, and the
library dependencies are declared."""
import configparser
import glob
import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest

BIN = os.environ["MEROVEL_BIN"]
BINARY_DIR = os.environ["MEROVEL_BINARY_DIR"]
CPACK = os.environ.get("MEROVEL_CPACK") or "cpack"


class DebianPackagesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="merovel-packages-")
        done = subprocess.run([CPACK, "-G", "DEB", "--config",
                               os.path.join(BINARY_DIR, "CPackConfig.cmake"), "-B", cls.work],
                              capture_output=True, text=True, timeout=600)
        if done.returncode != 0:
            shutil.rmtree(cls.work, True)
            raise AssertionError("cpack failed:\n" + done.stdout + done.stderr)
        cls.debs = {}
        for deb in glob.glob(os.path.join(cls.work, "*.deb")):
            name = subprocess.run(["dpkg-deb", "-f", deb, "Package"], capture_output=True,
                                  text=True, check=True).stdout.strip()
            cls.debs[name] = deb

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, True)

    def unpack(self, package):
        root = tempfile.mkdtemp(prefix="root-", dir=self.work)
        subprocess.run(["dpkg", "-x", self.debs[package], root], check=True)
        return root

    def field(self, package, name):
        return subprocess.run(["dpkg-deb", "-f", self.debs[package], name], capture_output=True,
                              text=True, check=True).stdout.strip()

    def check_man_page(self, root, program):
        page = os.path.join(root, "usr/share/man/man1", program + ".1")
        self.assertTrue(os.path.isfile(page), page)
        rendered = subprocess.run(["man", "-l", page], capture_output=True, text=True,
                                  env=dict(os.environ, MANWIDTH="100", MAN_KEEP_FORMATTING=""))
        self.assertEqual(rendered.returncode, 0, rendered.stderr)
        self.assertEqual(rendered.stderr, "")
        self.assertIn(program, rendered.stdout.splitlines()[0].lower())
        # The page's synopsis names the program that the package puts on PATH.
        self.assertTrue(os.access(os.path.join(root, "usr/bin", program), os.X_OK))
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
        program = desktop["Exec"].split()[0]
        executable = (os.path.join(root, program.lstrip("/")) if program.startswith("/")
                      else os.path.join(root, "usr/bin", program))
        self.assertTrue(os.access(executable, os.X_OK), executable)
        icons = glob.glob(os.path.join(root, "usr/share/icons/hicolor/*/apps",
                                       desktop["Icon"] + ".png"))
        self.assertEqual(len(icons), 1, icons)
        with open(icons[0], "rb") as f:
            head = f.read(24)
        width, height = struct.unpack(">II", head[16:24])
        self.assertEqual(f"{width}x{height}", icons[0].split(os.sep)[-3])
        self.check_man_page(root, "merovel-launcher")
        self.assertEqual(sorted(os.listdir(os.path.join(root, "usr/bin"))), ["merovel-launcher"])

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
