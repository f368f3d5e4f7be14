"""The Windows launcher (x86_64) under wine64 and Xvfb, in code page 936 unless a test says
otherwise.

A whole start against a private nginx on 127.0.0.1 serving a release that the Linux build's
merovel-release publishes: the files are brought up to date, data/main.htm is stored and the
main program (a stand-in that records how it was started) runs with "run" in the program
folder; the same in a program folder of 90 characters with a file whose path passes 260, in a
folder named in Korean, which code page 936 cannot spell, and with Chinese names that the
publisher writes in GBK, installed alike under code pages 936 and 1252. A file replaced while it runs is
moved aside, and gone at the first start after it ended; an entry naming the launcher's own exe
by its short alias is skipped. A file that the next release changes a little comes as a patch
from the installed version, and whole when the patch on the site is damaged. A download broken
off by a killed start is kept in data/ and continued by the next start with a Range. A launcher
built with a publisher's key installs a signed release of 20,000 files (a manifest of 2.6 MiB)
and refuses a forged one, and answers --version and --help on its standard output without a
start. Then the window
itself, held open by an update server that never answers: its size, place and title, no caption
or border over the splash, Escape and Enter consumed, and the About box opened through the
system menu; and its texts, the About box's and the message box's, read back through the wide
calls under code pages 936 and 1252.

The launchers run in a Wine prefix of the test's own, made on the test's X display: Wine's
desktop takes its size from the display it first meets, and the window is centred on it. Wine
takes each program's ANSI code page from LC_ALL: zh_CN.UTF-8 gives 936, en_US.UTF-8 gives 1252.

Environment: MEROVEL_WINE, MEROVEL_WIN_TEST_BIN, MEROVEL_RELEASE_TOOL, MEROVEL_SOURCE_DIR,
MEROVEL_WINDOWS_E2E_PORT, MEROVEL_WINDOWS_SILENT_PORT.
"""
import base64
import codecs
import os
import random
import re
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from contextlib import contextmanager

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2e import md5, read, write  # noqa: E402
from nginx import Nginx  # noqa: E402
from xdisplay import HEIGHT, WIDTH, Picture, XServer  # noqa: E402

WINE = os.environ["MEROVEL_WINE"]
BIN = os.environ["MEROVEL_WIN_TEST_BIN"]
RELEASE_TOOL = os.environ["MEROVEL_RELEASE_TOOL"]
SOURCE = os.environ["MEROVEL_SOURCE_DIR"]
SITE_PORT = int(os.environ["MEROVEL_WINDOWS_E2E_PORT"])
SILENT_PORT = int(os.environ["MEROVEL_WINDOWS_SILENT_PORT"])
VERSION = os.environ["MEROVEL_VERSION"]


def windows_path(path):
    """The path as Wine shows it to Windows programs: on drive Z:, with backslashes."""
    return "Z:" + os.path.realpath(path).replace("/", "\\")


class WindowsLauncherTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = XServer()
        cls.prefix = tempfile.mkdtemp(prefix="merovel-wineprefix-")
        subprocess.run([WINE, "cmd", "/c", "exit"], env=cls.env(), capture_output=True,
                       timeout=300)

    @classmethod
    def tearDownClass(cls):
        subprocess.run([os.path.join(os.path.dirname(WINE), "wineserver"), "-k"], env=cls.env(),
                       capture_output=True, timeout=60)
        shutil.rmtree(cls.prefix, ignore_errors=True)
        cls.display.stop()

    @classmethod
    def env(cls, locale=None):
        extra = {"LC_ALL": locale} if locale else {}
        return cls.display.env(WINEPREFIX=cls.prefix, **extra)

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="merovel-win-e2e-")
        os.chmod(self.work, 0o755)
        self.install = os.path.join(self.work, "install")
        os.makedirs(self.install)
        self.processes = []
        self.log = open(os.path.join(self.work, "wine.log"), "ab")

    def tearDown(self):
        for process in self.processes:
            if process.poll() is None:
                process.kill()
                process.wait()
        self.log.close()
        shutil.rmtree(self.work, ignore_errors=True)

    def start(self, args, cwd, locale=None):
        # Wine's own helper processes inherit the output: it goes to a file, never a pipe that
        # they would hold open.
        process = subprocess.Popen([WINE, *args], cwd=cwd, env=self.env(locale),
                                   stdout=subprocess.DEVNULL, stderr=self.log)
        self.processes.append(process)
        return process

    def start_launcher(self, exe, install=None, locale=None):
        install = install or self.install
        os.makedirs(install, exist_ok=True)
        shutil.copy(os.path.join(BIN, exe), os.path.join(install, "merovel-launcher.exe"))
        # Started from another folder: the launcher must make its own folder the current one.
        return self.start([os.path.join(install, "merovel-launcher.exe")], self.work, locale)

    def probe(self, *args, locale=None):
        """windows-probe's answer, as a Windows program in that locale sees it."""
        result = subprocess.run([WINE, os.path.join(BIN, "windows-probe.exe"), *args],
                                env=self.env(locale), capture_output=True, timeout=120)
        self.assertEqual(result.returncode, 0, args)
        return result.stdout.decode("utf-8")

    def publish(self, files, name="site", extra=()):
        release = os.path.join(self.work, name + "-release")
        for path, data in files.items():
            write(os.path.join(release, path), data)
        site = os.path.join(self.work, name)
        result = subprocess.run([RELEASE_TOOL, "publish", "--root", release, "--base-url",
                                 f"http://127.0.0.1:{SITE_PORT}/files/1.2", "--out", site,
                                 *extra], capture_output=True)
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        return site

    def update(self, site, install=None):
        """One start of the launcher against `site`, to its end: the request lines it made."""
        with Nginx(site, port=SITE_PORT) as nginx:
            launcher = self.start_launcher("launcher-e2e.exe", install)
            self.assertEqual(launcher.wait(timeout=180), 0)
            return nginx.requests()

    def launcher_log(self, install=None):
        # A log the launcher began starts with a UTF-8 byte-order mark, and only there, for the
        # editors and consoles that would read it in the ANSI code page.
        data = read(os.path.join(install or self.install, "data", "launcher.log"))
        self.assertEqual(data[:3], codecs.BOM_UTF8)
        self.assertNotIn(codecs.BOM_UTF8, data[3:])
        return data[3:].decode("utf-8")

    def started_with(self, install=None):
        """What the stand-in main program recorded of its start: its folder and arguments."""
        record = os.path.join(install or self.install, "started-with.txt")
        deadline = time.monotonic() + 30
        while not os.path.exists(record) and time.monotonic() < deadline:
            time.sleep(0.1)
        time.sleep(0.2)
        lines = read(record).decode("utf-8").splitlines()
        os.remove(record)
        return lines

    def assert_started_in(self, install):
        lines = self.started_with(install)
        self.assertEqual(lines[1:], ["arg=run"])
        self.assertEqual(lines[0].rstrip("\\").lower(), "cwd=" + windows_path(install).lower())

    def test_brings_the_installation_up_to_date_and_starts_the_main_program(self):
        files = {
            "qtpdmain.exe": read(os.path.join(BIN, "stand-in-main-program.exe")),
            "lib/core.dat": os.urandom(70000),
            "readme.txt": b"release 1.2\r\n",
        }
        for extra in ([], ["--zip"]):
            with self.subTest(publish=extra):
                site = self.publish(files, "site" + "".join(extra), extra)
                shutil.rmtree(self.install)
                write(os.path.join(self.install, "readme.txt"), b"an old release\r\n")
                self.update(site)

                for name, data in files.items():
                    self.assertEqual(read(os.path.join(self.install, name)), data, name)
                self.assertEqual(read(os.path.join(self.install, "data", "main.htm")),
                                 read(os.path.join(site, "qtpd", "main.asp")))
                # Beside the manifest only the installation's lock, the pass's log and the
                # digest cache.
                self.assertEqual(sorted(os.listdir(os.path.join(self.install, "data"))),
                                 ["launcher.digests", "launcher.lock", "launcher.log",
                                  "main.htm"])
                log = self.launcher_log()
                stamp = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d "
                for line in log.splitlines():
                    self.assertRegex(line, "^" + stamp)
                self.assertRegex(log, stamp + re.escape(
                    f"manifest http://127.0.0.1:{SITE_PORT}/qtpd/main.asp?flag=u&Ver=201: "
                    "HTTP 200"))
                for name in ("readme.txt", "lib\\core.dat", "qtpdmain.exe"):
                    self.assertRegex(log, stamp + re.escape(f"updated {name}: "))
                self.assertRegex(log, stamp + re.escape(
                    "verification: full (no digest cache), 1 file read"))
                self.assert_started_in(self.install)

        # The identity the cache records on Windows holds from one start to the next: the
        # files the first start installed are read once more (they changed during it), then
        # none.
        time.sleep(2.1)
        for read_now in ("3 files read", "0 files read"):
            with Nginx(site, port=SITE_PORT):
                self.assertEqual(self.start_launcher("launcher-e2e.exe").wait(timeout=180), 0)
            log = self.launcher_log()
            self.assertEqual(log.splitlines()[-3][30:],
                             "verification: from the digest cache, " + read_now)

    def test_paths_past_260_characters_in_a_long_program_folder(self):
        # A program folder of 90 characters, and one entry whose staged name passes 260 (its
        # address, base and digest included, stays within the manifest's 255 characters):
        # every entry is installed and nothing stays staged.
        install = os.path.join(self.work, "p" * 90)
        deep = "/".join(["d" * 55, "e" * 55, "f" * 55, "long.dat"])
        files = {
            "qtpdmain.exe": read(os.path.join(BIN, "stand-in-main-program.exe")),
            "readme.txt": b"release 1.2\r\n",
            deep: os.urandom(5000),
        }
        self.assertGreater(len(windows_path(install) + "\\" + deep + ".merovel-new"), 260)
        self.update(self.publish(files), install)

        for name, data in files.items():
            self.assertEqual(read(os.path.join(install, name)), data, name)
        log = self.launcher_log(install)
        for name in files:
            self.assertIn("updated " + name.replace("/", "\\") + ": ", log)
        leftovers = [name for _, _, names in os.walk(install) for name in names
                     if name.endswith(".merovel-new")]
        self.assertEqual(leftovers, [])
        self.assert_started_in(install)

    def test_a_program_folder_named_outside_the_code_page(self):
        # Code page 936 has no Korean: through the wide calls the launcher still finds its folder,
        # its main program and its log.
        install = os.path.join(self.work, "users", "김민준", "Merovel")
        files = {
            "qtpdmain.exe": read(os.path.join(BIN, "stand-in-main-program.exe")),
            "readme.txt": b"release 1.2\r\n",
        }
        self.update(self.publish(files), install)

        self.assertEqual(read(os.path.join(install, "readme.txt")), files["readme.txt"])
        log = self.launcher_log(install)
        self.assertIn("updated readme.txt: ", log)
        self.assertIn(f"main program started: {windows_path(install)}\\qtpdmain.exe run".lower(),
                      log.lower())
        self.assert_started_in(install)

    def test_gbk_names_install_under_code_pages_936_and_1252(self):
        # The publisher writes the UTF-8 names of --root in GBK; the launcher decodes them as GBK
        # whatever the system's code page, and the files carry the same characters either way.
        files = {
            "qtpdmain.exe": read(os.path.join(BIN, "stand-in-main-program.exe")),
            "文档/说明.txt": b"notes\r\n",
            "价格€.txt": b"prices\r\n",
            "乗.dll": b"a trail byte 0x5C",
        }
        site = self.publish(files)
        self.assertIn("文档\\说明.txt".encode("gbk"), read(os.path.join(site, "qtpd", "main.asp")))
        for locale in ("zh_CN.UTF-8", "en_US.UTF-8"):
            with self.subTest(locale=locale):
                install = os.path.join(self.work, "install-" + locale)
                with Nginx(site, port=SITE_PORT):
                    launcher = self.start_launcher("launcher-e2e.exe", install, locale=locale)
                    self.assertEqual(launcher.wait(timeout=180), 0)
                listed = self.probe("list", windows_path(install), locale=locale).split("\0")
                self.assertEqual(sorted(filter(None, listed)),
                                 sorted(["data", "merovel-launcher.exe", "qtpdmain.exe",
                                         "started-with.txt", "文档", "价格€.txt", "乗.dll"]))
                listed = self.probe("list", windows_path(install) + "\\文档", locale=locale)
                self.assertEqual(listed, "说明.txt\0")
                for name, data in files.items():
                    self.assertEqual(read(os.path.join(install, name)), data, name)
                log = self.launcher_log(install)
                for name in ("文档\\说明.txt", "价格€.txt", "乗.dll"):
                    self.assertIn(f"updated {name}: ", log)
                self.assert_started_in(install)

    def test_a_file_moved_aside_while_in_use_goes_at_a_later_start(self):
        stand_in = read(os.path.join(BIN, "stand-in-main-program.exe"))
        self.update(self.publish({"qtpdmain.exe": stand_in}, "site1"))
        self.started_with()
        # The main program in use while the next release replaces it: moved aside, and held.
        holder = self.start([os.path.join(self.install, "qtpdmain.exe"), "hold"], self.install)
        self.assertEqual(self.started_with()[1:], ["arg=hold"])
        site = self.publish({"qtpdmain.exe": stand_in + b"\0" * 64}, "site2")
        self.update(site)
        self.started_with()
        self.assertEqual(read(os.path.join(self.install, "qtpdmain.exe")), stand_in + b"\0" * 64)
        aside = os.path.join(self.install, "qtpdmain.exe.~old")
        self.assertTrue(os.path.exists(aside))

        holder.kill()
        holder.wait()
        self.update(site)
        self.assertFalse(os.path.exists(aside))
        self.assertEqual(read(os.path.join(self.install, "qtpdmain.exe")), stand_in + b"\0" * 64)

    def test_a_changed_file_is_patched_and_a_broken_patch_gives_way_to_the_whole_file(self):
        # Release 2 rewrites 4 KiB in the middle of a file of 2.5 MiB that does not compress:
        # the launcher fetches the patch from release 1 and applies it with its own decoder;
        # when the patch on the site is damaged, it fetches the whole file instead.
        rng = random.Random(1202)
        old = rng.randbytes(5 << 19)
        new = old[:1000000] + rng.randbytes(4096) + old[1004096:]
        stand_in = read(os.path.join(BIN, "stand-in-main-program.exe"))
        release1 = {"qtpdmain.exe": stand_in, "lib/big.dat": old,
                    "readme.txt": b"release 1\r\n"}
        release2 = dict(release1, **{"lib/big.dat": new, "readme.txt": b"release 2\r\n"})
        first = os.path.join(self.work, "release-1")
        shutil.copytree(self.publish(release1, "patched"), first)
        second = self.publish(release2, "patched")
        patches = [os.path.join(folder, name) for folder, _, names in os.walk(second)
                   for name in names if name.endswith(".zst")]
        self.assertEqual(len(patches), 1, patches)
        patch_name = os.path.basename(patches[0])
        self.assertLess(os.path.getsize(patches[0]), len(new) // 10)

        def flip_every_byte(path):
            write(path, bytes(b ^ 0xFF for b in read(path)))

        for case, damage, patched in (("intact patch", None, True),
                                      ("patch damaged on the site", flip_every_byte, False)):
            with self.subTest(case):
                site = os.path.join(self.work, case.replace(" ", "-"))
                shutil.copytree(second, site)
                patch = os.path.join(site, os.path.relpath(patches[0], second))
                if damage:
                    damage(patch)
                install = os.path.join(self.work, "install-" + case.replace(" ", "-"))
                self.update(first, install)
                self.started_with(install)
                self.assertEqual(read(os.path.join(install, "lib", "big.dat")), old)

                requests = self.update(site, install)
                self.started_with(install)
                self.assertEqual(read(os.path.join(install, "lib", "big.dat")), new)
                self.assertEqual(read(os.path.join(install, "readme.txt")), b"release 2\r\n")
                fetched = [line for line in requests if line.startswith("GET ")]
                self.assertEqual(len([r for r in fetched if patch_name in r]), 1, fetched)
                whole = [r for r in fetched if "/lib/big.dat" in r]
                self.assertEqual(len(whole), 0 if patched else 1, fetched)

                log = self.launcher_log(install)
                patch_url = f"http://127.0.0.1:{SITE_PORT}/" + \
                    os.path.relpath(patches[0], second).replace(os.sep, "/")
                if patched:
                    self.assertIn(f"lib\\big.dat: patched from {md5(old)} with "
                                  f"{os.path.getsize(patches[0])} bytes from {patch_url}", log)
                else:
                    self.assertIn(f"lib\\big.dat: patch {patch_url} not used: SHA-256 expected",
                                  log)
                    self.assertNotIn("patched from", log)
                self.assertIn("updated lib\\big.dat: ", log)

    def test_a_download_broken_off_is_continued_by_the_next_start(self):
        # 6 MiB that do not compress, sent at 1 MiB a second: the first start is killed once
        # its partial file in data/ holds 2 MiB; the next one asks WinINet for the rest, on
        # condition that the file is still the one that sent the kept bytes.
        big = random.Random(1218).randbytes(6 << 20)
        files = {"qtpdmain.exe": read(os.path.join(BIN, "stand-in-main-program.exe")),
                 "lib/big.dat": big}
        site = self.publish(files)
        data = os.path.join(self.install, "data")

        def kept_bytes():
            """The partial file of lib/big.dat (the stand-in main program, zipped, is large
            enough to be kept too), known by its record; None before it has one."""
            for name in os.listdir(data) if os.path.isdir(data) else []:
                if name.startswith("launcher-partial-") and name.endswith(".txt"):
                    try:
                        record = read(os.path.join(data, name)).decode().splitlines()
                        kept = os.path.getsize(os.path.join(data, name[:-4] + ".dat"))
                    except OSError:
                        continue  # being written or removed just now
                    if any(line.endswith("/lib/big.dat") for line in record):
                        self.assertIn(f"total {len(big)}", record)
                        return kept
            return None

        with Nginx(site, port=SITE_PORT, rate="1m") as nginx:
            launcher = self.start_launcher("launcher-e2e.exe")
            deadline = time.monotonic() + 120
            while (kept_bytes() or 0) < 2 << 20:
                self.assertIsNone(launcher.poll(), "the launcher ended before it was killed")
                self.assertLess(time.monotonic(), deadline, "no partial file grew in data/")
                time.sleep(0.01)
            launcher.kill()
            launcher.wait()
            kept = kept_bytes()

            self.assertEqual(self.start_launcher("launcher-e2e.exe").wait(timeout=180), 0)
            self.assert_started_in(self.install)
            time.sleep(0.5)
            answers = [t for t in nginx.transfers() if "/big.dat " in t[5]]

        self.assertEqual(read(os.path.join(self.install, "lib", "big.dat")), big)
        self.assertEqual([name for name in os.listdir(data) if "partial" in name], [])
        self.assertEqual(len(answers), 2, answers)
        (whole, _, no_range, _, etag, _), (status, sent, asked, if_range, _, _) = answers
        self.assertEqual((whole, no_range), (200, ""))
        self.assertEqual((status, sent, asked, if_range),
                         (206, len(big) - kept, f"bytes={kept}-", etag))
        self.assertIn(f"lib\\big.dat: continued from byte {kept} of a download broken off",
                      self.launcher_log())

    def test_a_signed_release_of_20000_files_installs_and_a_forged_one_changes_nothing(self):
        # A manifest of 2.6 MiB signed with the tests' key a, which the keyed launcher holds:
        # verified whole, then a forgery of the next release (its signature 64 zero bytes)
        # that installs nothing, and the main program starts after each. The installation
        # already holds all but every hundredth file, as an earlier release would leave it: a
        # download under Wine costs some 10 ms, and the 200 it lacks (and the main program)
        # come over the line, while all 20,000 are checked against the signed manifest.
        stand_in = read(os.path.join(BIN, "stand-in-main-program.exe"))
        files = {f"lib/{i // 1000:02d}/{i:05d}.txt": f"file {i}\r\n".encode()
                 for i in range(20000)}
        files["qtpdmain.exe"] = stand_in
        key = os.path.join(SOURCE, "tests", "e2e", "keys", "a.key")
        site = self.publish(files, "signed", ["--sign-key", key])
        manifest = read(os.path.join(site, "qtpd", "main.asp"))
        self.assertGreater(len(manifest), 40 * 65536)
        for number, (path, data) in enumerate(files.items()):
            if number % 100 != 0 and path != "qtpdmain.exe":
                write(os.path.join(self.install, path), data)
        with Nginx(site, port=SITE_PORT):
            launcher = self.start_launcher("launcher-e2e-signed.exe")
            self.assertEqual(launcher.wait(timeout=300), 0)
        self.assert_started_in(self.install)
        for path, data in files.items():
            self.assertEqual(read(os.path.join(self.install, path)), data, path)
        self.assertEqual(read(os.path.join(self.install, "data", "main.htm")), manifest)

        # The next release as a forger would serve it: one file's line changed.
        forged = manifest.replace(md5(files["lib/00/00000.txt"]).encode(),
                                  md5(b"a forged release\r\n").encode(), 1)
        self.assertNotEqual(forged, manifest)
        value = forged.index(b" sig=") + len(b" sig=")
        forged_site = os.path.join(self.work, "forged")
        write(os.path.join(forged_site, "qtpd", "main.asp"),
              forged[:value] + b"A" * 86 + b"==" + forged[value + 88:])
        with Nginx(forged_site, port=SITE_PORT) as nginx:
            launcher = self.start_launcher("launcher-e2e-signed.exe")
            self.assertEqual(launcher.wait(timeout=180), 0)
            requests = [line for line in nginx.requests() if line.startswith("GET ")]
        self.assert_started_in(self.install)
        self.assertEqual(len(requests), 1, requests)
        self.assertEqual(read(os.path.join(self.install, "lib", "00", "00000.txt")),
                         b"file 0\r\n")
        self.assertEqual(read(os.path.join(self.install, "data", "main.htm")), manifest)

    def test_version_and_help_answer_on_standard_output_and_start_nothing(self):
        # A GUI program, yet the pipe a test or a script hands it is its standard output.
        with open(os.path.join(SOURCE, "tests", "e2e", "keys", "a.key")) as f:
            key = next(line.split()[1] for line in f if line.startswith("public "))
        version = (f"merovel-launcher {VERSION}\n"
                   f"update URL: http://127.0.0.1:{SITE_PORT}/qtpd/main.asp?flag=u&Ver=201\n"
                   "scheme: http\n"
                   f"key: {base64.b64encode(base64.b64decode(key, validate=True)).decode()}\n")
        exe = os.path.join(self.install, "merovel-launcher.exe")
        shutil.copy(os.path.join(BIN, "launcher-e2e-signed.exe"), exe)
        empty_site = os.path.join(self.work, "empty-site")
        os.makedirs(empty_site)
        with Nginx(empty_site, port=SITE_PORT) as nginx:
            for args in (["--version"], ["run", "--version"], ["--help"]):
                with self.subTest(args=args):
                    result = subprocess.run([WINE, exe, *args], cwd=self.work, env=self.env(),
                                            stdin=subprocess.DEVNULL, capture_output=True,
                                            timeout=120)
                    self.assertEqual(result.returncode, 0)
                    out = result.stdout.decode("utf-8")
                    if "--version" in args:
                        self.assertEqual(out, version)
                    else:
                        self.assertTrue(out.startswith("Usage: merovel-launcher.exe "), out)
                        self.assertIn("--version", out)
                    self.assertEqual(os.listdir(self.install), ["merovel-launcher.exe"])
            time.sleep(0.2)
            self.assertEqual(nginx.requests(), [])

    def test_an_entry_naming_a_short_alias_is_skipped(self):
        # The short alias of the launcher's own exe: written there, a file would take the alias
        # as its name and the launcher's name would be gone.
        launcher = read(os.path.join(BIN, "launcher-e2e.exe"))
        write(os.path.join(self.install, "merovel-launcher.exe"), launcher)
        alias = self.probe("short-name", windows_path(self.install) + "\\merovel-launcher.exe")
        self.assertIn("~", alias)
        files = {
            "qtpdmain.exe": read(os.path.join(BIN, "stand-in-main-program.exe")),
            alias: b"not the launcher",
        }
        self.update(self.publish(files))

        self.assertEqual(read(os.path.join(self.install, "merovel-launcher.exe")), launcher)
        self.assertEqual(sorted(os.listdir(self.install)),
                         ["data", "merovel-launcher.exe", "qtpdmain.exe", "started-with.txt"])
        self.assertIn(f"skipped {alias}: names a file by its short alias", self.launcher_log())

    def test_names_windows_takes_for_another_file_or_a_stream(self):
        # A hand-written manifest (the publisher refuses these names): entries with a ':' reach
        # a stream of a file or another drive, and are skipped; two spellings of one file
        # (letter case, trailing dots and blanks) are one target, which the later entry decides,
        # so the next start finds it current and fetches nothing.
        stand_in = read(os.path.join(BIN, "stand-in-main-program.exe"))
        files = {"qtpdmain.exe": stand_in, "readme.txt": b"release 1.2\r\n",
                 "other.exe": stand_in + b"\0" * 16, "notes.txt": b"notes\r\n"}
        site = self.publish(files)
        manifest_path = os.path.join(site, "qtpd", "main.asp")
        manifest = read(manifest_path)
        lines = {line.split(b" ")[1].decode(): line for line in manifest.split(b"\r\n")
                 if line.count(b" ") == 2 and line[:1].isalnum()}

        def entry(of, name):
            return lines[of].replace(b" " + of.encode() + b" ", b" " + name.encode() + b" ")

        added = [entry("notes.txt", name) for name in
                 ("C:notes.txt", "C:\\notes.txt", "readme.txt:stream", "readme.txt::$DATA")]
        added += [entry("other.exe", "qtpdmain.exe."), entry("qtpdmain.exe", "QTPDMAIN.EXE."),
                  entry("notes.txt", "README.TXT")]
        manifest = manifest.replace(b"[FILE_LIST_END]", b"\r\n".join(added) + b"\r\n[FILE_LIST_END]")
        write(manifest_path, manifest)

        self.update(site)
        self.assert_started_in(self.install)
        # Windows opens each name as the later entry wrote it, without its trailing dot.
        self.assertEqual(sorted(name.lower() for name in os.listdir(self.install)),
                         ["data", "merovel-launcher.exe", "notes.txt", "other.exe",
                          "qtpdmain.exe", "readme.txt"])
        installed = {name.lower(): read(os.path.join(self.install, name))
                     for name in os.listdir(self.install) if name != "data"}
        self.assertEqual(installed["qtpdmain.exe"], stand_in)
        self.assertEqual(installed["readme.txt"], files["notes.txt"])
        log = self.launcher_log()
        for name in ("C:notes.txt", "C:\\notes.txt", "readme.txt:stream", "readme.txt::$DATA"):
            self.assertIn(f"skipped {name}: names a drive or a stream (a ':')", log)
        for name in ("qtpdmain.exe", "qtpdmain.exe.", "readme.txt"):
            self.assertIn(f"skipped {name}: a later entry names the same file", log)

        requests = self.update(site)
        self.assert_started_in(self.install)
        self.assertEqual([line for line in requests if line.startswith("GET ")],
                         ["GET /qtpd/main.asp?flag=u&Ver=201 HTTP/1.1"])
        log = self.launcher_log()
        second = log[log.rindex(" start: launcher"):]
        self.assertIn(" current QTPDMAIN.EXE.\n", second)
        self.assertIn(" current README.TXT\n", second)
        self.assertIn(" 0 updated ", second)

    def test_a_main_program_that_is_no_program_is_named_in_the_log(self):
        # The system's text for it has a place for the file ("%1 的 EXE 格式无效"): the log line
        # names the file there. No update server: the connection is refused at once.
        write(os.path.join(self.install, "qtpdmain.exe"), b"not a program\r\n")
        launcher = self.start_launcher("launcher-e2e.exe")
        log = os.path.join(self.install, "data", "launcher.log")
        deadline = time.monotonic() + 60
        while b"main program not started" not in (read(log) if os.path.exists(log) else b""):
            self.assertLess(time.monotonic(), deadline, "no line for the main program")
            self.assertIsNone(launcher.poll())
            time.sleep(0.1)
        launcher.kill()
        launcher.wait()
        line = next(line for line in self.launcher_log().splitlines()
                    if "main program not started" in line)
        self.assertRegex(line, r"main program not started: \S+\\qtpdmain\.exe: .*qtpdmain\.exe")
        self.assertNotIn("%", line)

    @contextmanager
    def silent_server(self):
        """An update server that accepts and never answers: it keeps the window up."""
        listener = socket.socket()
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", SILENT_PORT))
        listener.listen(8)
        held = []
        stop = threading.Event()

        def accept():
            listener.settimeout(0.2)
            while not stop.is_set():
                try:
                    held.append(listener.accept()[0])
                except OSError:
                    pass

        acceptor = threading.Thread(target=accept)
        acceptor.start()
        try:
            yield
        finally:
            stop.set()
            acceptor.join()
            for connection in held:
                connection.close()
            listener.close()

    @contextmanager
    def unreachable_server(self):
        """An update server whose connections never stand: a listener with a full backlog that
        accepts nothing, so the system drops every SYN to it, as for a host whose packets are
        lost."""
        address = ("127.0.0.1", SILENT_PORT)
        listener = socket.socket()
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(address)
        listener.listen(0)
        fillers = []
        try:
            for _ in range(16):
                filler = socket.socket()
                fillers.append(filler)
                filler.setblocking(False)
                filler.connect_ex(address)
                if not select.select([], [filler], [], 0.5)[1]:
                    break
            else:
                self.fail("the listener's backlog never filled")
            yield
        finally:
            for filler in fillers:
                filler.close()
            listener.close()

    def test_an_unreachable_update_server_costs_a_start_the_connect_limit(self):
        # The manifest's connection is given 5 s, whatever WinINet makes of its own time-out
        # (Wine's waits for the system's TCP retries: half a minute and more).
        write(os.path.join(self.install, "qtpdmain.exe"),
              read(os.path.join(BIN, "stand-in-main-program.exe")))
        with self.unreachable_server():
            begun = time.monotonic()
            launcher = self.start_launcher("launcher-silent.exe")
            self.assertEqual(launcher.wait(timeout=120), 0)
            took = time.monotonic() - begun
        self.assert_started_in(self.install)
        log = self.launcher_log()
        self.assertRegex(log, r"manifest http://127\.0\.0\.1:%d/\S+: .*no connection within 5\d\d\d ms"
                         % SILENT_PORT)
        # The limit and the start of the launcher and its main program under Wine.
        self.assertLess(took, 15, log)

    def test_window_size_place_caption_keys_and_about_box(self):
        with self.silent_server():
            self.check_window()

    def check_window(self):
        x = self.display
        self.start_launcher("launcher-silent.exe")
        window = x.wait_for_window("^Merovel v1.2$", timeout=60)
        time.sleep(1.0)
        # 400 x 300, centred on the screen (no taskbar here: the work area is the screen).
        self.assertEqual(x.geometry(window),
                         ((WIDTH - 400) // 2, (HEIGHT - 300) // 2, 400, 300))

        # No caption and no border: the window's top left shows the splash itself.
        splash = Picture.from_file(os.path.join(SOURCE, "res", "splash.png"), 400, 300)
        shot = x.screenshot().region((WIDTH - 400) // 2, (HEIGHT - 300) // 2, 400, 300)
        self.assertEqual(shot.region(0, 0, 400, 250).data, splash.region(0, 0, 400, 250).data)

        # Escape and Enter are consumed: the window stays.
        x.key(window, "Escape", "Return")
        time.sleep(0.5)
        self.assertTrue(x.is_viewable(window))

        # The system menu (Alt+Space) ends with the About item. Wine adds an "About Wine" item
        # with the same mnemonic, so the item is reached from the menu's end.
        x.key(window, "alt+space")
        time.sleep(0.5)
        x.run("xdotool", "key", "--delay", "100", "Up", "Return")
        about = x.wait_for_window("^关于 Merovel$", timeout=20)
        ax, ay, aw, ah = x.geometry(about)
        self.assertGreater(aw, 100)
        # Escape closes the About box, not the launcher.
        x.key(about, "Escape")
        self.assertTrue(x.wait_until_gone(about))
        self.assertTrue(x.is_viewable(window))

    def test_the_window_is_laid_out_at_the_systems_dpi(self):
        # Wine gives every program the DPI of the prefix's LogPixels; the launcher, per-monitor
        # aware by its manifest, is not stretched by the system and lays itself out at 150 %.
        x = self.display
        self.set_dpi(144)
        try:
            with self.silent_server():
                self.start_launcher("launcher-silent.exe")
                window = x.wait_for_window("^Merovel v1.2$", timeout=60)
                time.sleep(1.0)
                self.assertEqual(x.geometry(window),
                                 ((WIDTH - 600) // 2, (HEIGHT - 450) // 2, 600, 450))
                # The splash fills the larger window: near its lower right corner, above the
                # label, it shows the picture's blue, not the grey face around a picture left
                # at 400 x 300.
                splash = Picture.from_file(os.path.join(SOURCE, "res", "splash.png"), 400, 300)
                shot = x.screenshot().region((WIDTH - 600) // 2, (HEIGHT - 450) // 2, 600, 450)
                self.assertNear(shot.pixel(590, 380), splash.pixel(393, 253))
        finally:
            for process in self.processes:
                if process.poll() is None:
                    process.kill()
                    process.wait()
            self.set_dpi(96)

    def set_dpi(self, dpi):
        subprocess.run([WINE, "reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels",
                        "/t", "REG_DWORD", "/d", str(dpi), "/f"], env=self.env(),
                       capture_output=True, check=True, timeout=120)

    def assertNear(self, pixel, expected, tolerance=24):
        self.assertTrue(all(abs(a - b) <= tolerance for a, b in zip(pixel, expected)),
                        f"{pixel} is not near {expected}")

    def test_texts_read_right_under_code_pages_936_and_1252(self):
        # The texts as the window holds them in UTF-16, read back by a Windows program: the
        # status line, the About box and the message box of a missing main program.
        x = self.display
        for locale, code_page in (("zh_CN.UTF-8", "936"), ("en_US.UTF-8", "1252")):
            with self.subTest(locale=locale):
                self.assertEqual(self.probe("code-page", locale=locale), code_page)
                with self.silent_server():
                    launcher = self.start_launcher("launcher-silent.exe", locale=locale)
                    window = x.wait_for_window("^Merovel v1.2$", timeout=60)
                    texts = self.probe("texts", "Merovel v1.2", locale=locale).split("\0")
                    self.assertIn("启动 Merovel....正在检查文件,请等待....", texts)
                    x.key(window, "alt+space")
                    time.sleep(0.5)
                    x.run("xdotool", "key", "--delay", "100", "Up", "Return")
                    about = x.wait_for_window("^关于 Merovel$", timeout=20)
                    texts = self.probe("texts", "关于 Merovel", locale=locale).split("\0")
                    self.assertIn("Merovel 1.3版", texts)
                    self.assertIn("确定", texts)
                    launcher.kill()
                    launcher.wait()
                    self.assertTrue(x.wait_until_gone(about))

                # No server and no main program: the message box.
                install = os.path.join(self.work, "empty-" + code_page)
                launcher = self.start_launcher("launcher-e2e.exe", install, locale=locale)
                texts = self.probe("texts", "merovel-launcher", locale=locale).split("\0")
                self.assertIn("执行文件未找到,请从官网下载最新版本软件,谢谢 \r\n官网 "
                              "http://www.example.test", texts)
                launcher.kill()
                launcher.wait()


if __name__ == "__main__":
    unittest.main()
