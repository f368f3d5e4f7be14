"""The Windows setup program that scripts/package-windows builds, run under wine64 and Xvfb in
a Wine prefix of the test's own: a silent per-user install (and one into a folder named in
Chinese), its shortcuts and its entry under Apps, the installed launcher started through its
shortcut against nginx, a second setup over it, the uninstaller, a setup with a release inside,
a running program that stops both, and the signatures on the setup and the launcher.

The setups hold the x86_64 launcher built for the Windows end-to-end site's port (the only
difference a real update server makes) and the i686 launcher as released.

Environment: MEROVEL_WINE, MEROVEL_WIN_TEST_BIN, MEROVEL_RELEASE_TOOL, MEROVEL_SOURCE_DIR,
MEROVEL_WINDOWS_E2E_PORT.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, HERE)
from check_signing import make_ca, make_signer  # noqa: E402
from e2e import read, write  # noqa: E402
from nginx import Nginx  # noqa: E402
from xdisplay import XServer  # noqa: E402

WINE = os.environ["MEROVEL_WINE"]
BIN = os.environ["MEROVEL_WIN_TEST_BIN"]
RELEASE_TOOL = os.environ["MEROVEL_RELEASE_TOOL"]
SOURCE = os.environ["MEROVEL_SOURCE_DIR"]
PORT = int(os.environ["MEROVEL_WINDOWS_E2E_PORT"])
KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Merovel"
EXIT_RUNNING = 2


def tree(folder):
    """Every file below `folder`, as sorted relative POSIX paths."""
    found = []
    for top, _, files in os.walk(folder):
        found += [os.path.relpath(os.path.join(top, f), folder).replace(os.sep, "/")
                  for f in files]
    return sorted(found)


class WindowsSetupTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="merovel-setup-")
        cls.addClassCleanup(shutil.rmtree, cls.work, True)
        cls.display = XServer()
        cls.addClassCleanup(cls.display.stop)
        cls.prefix = os.path.join(cls.work, "prefix")
        cls.home = os.path.join(cls.work, "home")
        os.makedirs(cls.home)
        # One wineserver for the whole test, its output on no pipe of ours: each wine process
        # then starts fast, and none outlives its program holding our pipes open.
        wineserver = os.path.join(os.path.dirname(WINE), "wineserver")
        subprocess.run([wineserver, "-p"], env=cls.env(), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        cls.addClassCleanup(subprocess.run, [wineserver, "-k"], env=cls.env(),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        cls.wine("cmd", "/c", "exit", timeout=300)
        cls.folders = {name: cls.unix_path(cls.echo(f"%{name}%"))
                       for name in ("LOCALAPPDATA", "APPDATA", "USERPROFILE")}
        cls.default_folder = os.path.join(cls.folders["LOCALAPPDATA"], "Programs", "Merovel")
        cls.start_menu = os.path.join(cls.folders["APPDATA"],
                                      "Microsoft/Windows/Start Menu/Programs/Merovel.lnk")
        cls.desktop = os.path.join(cls.folders["USERPROFILE"], "Desktop", "Merovel.lnk")

        cls.ca = make_ca(cls.work, "test-ca")
        signer = make_signer(cls.work, cls.ca)
        cls.site = cls.publish()
        cls.launcher = os.path.join(BIN, "launcher-e2e.exe")
        cls.setup = cls.package("plain", "--sign-cert", signer[0], "--sign-key", signer[1])
        cls.release_setup = cls.package("release", "--release-site", cls.site)
        cls.newer_setup = cls.package("newer", "--launcher-x86_64",
                                      os.path.join(BIN, "launcher-silent.exe"))

    @classmethod
    def env(cls):
        # HOME of the test's own: Wine links the prefix's desktop to it and would write menu
        # entries below it.
        return cls.display.env(WINEPREFIX=cls.prefix, HOME=cls.home, WINEDEBUG="-all",
                               LC_ALL="zh_CN.UTF-8",
                               WINEDLLOVERRIDES="winemenubuilder.exe=d")

    @classmethod
    def wine(cls, *args, timeout=180):
        """Runs a Windows program to its end. Its output goes through files, not pipes: Wine's
        helper processes inherit them and may live on."""
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            done = subprocess.run([WINE, *args], env=cls.env(), stdin=subprocess.DEVNULL,
                                  stdout=out, stderr=err, timeout=timeout)
            out.seek(0)
            err.seek(0)
            return subprocess.CompletedProcess(done.args, done.returncode, out.read(), err.read())

    @classmethod
    def echo(cls, text):
        return cls.wine("cmd", "/c", "echo", text).stdout.decode("gbk").strip()

    @classmethod
    def unix_path(cls, path):
        return cls.wine("winepath", "-u", path).stdout.decode().strip()

    @classmethod
    def publish(cls):
        release = os.path.join(cls.work, "release")
        cls.release_files = {"qtpdmain.exe": read(os.path.join(BIN, "stand-in-main-program.exe")),
                             "readme.txt": b"Merovel 1.2\r\n",
                             "lib/核心.dat": os.urandom(200 * 1024)}
        for name, data in cls.release_files.items():
            write(os.path.join(release, name), data)
        site = os.path.join(cls.work, "site")
        subprocess.run([RELEASE_TOOL, "publish", "--root", release, "--base-url",
                        f"http://127.0.0.1:{PORT}/files/1.2", "--out", site, "--zip"],
                       check=True, capture_output=True)
        return site

    @classmethod
    def package(cls, name, *args):
        out = os.path.join(cls.work, "setups", name)
        done = subprocess.run([os.path.join(SOURCE, "scripts", "package-windows"), "--no-build",
                               "--out", out, "--launcher-x86_64", cls.launcher, *args],
                              capture_output=True, text=True, timeout=300, cwd=SOURCE)
        if done.returncode != 0:
            raise AssertionError("package-windows failed:\n" + done.stdout + done.stderr)
        setups = [f for f in os.listdir(out) if re.fullmatch(r"Merovel-Setup-[\d.]+\.exe", f)]
        assert len(setups) == 1, setups
        return os.path.join(out, setups[0])

    def tearDown(self):
        # Whatever a test left: the next one starts from no installation.
        for path in (self.default_folder, self.start_menu, self.desktop):
            if os.path.isdir(path):
                shutil.rmtree(path, True)
            elif os.path.lexists(path):
                os.remove(path)
        self.wine("reg", "delete", KEY, "/f")

    # Helpers

    def run_setup(self, setup, *args):
        return self.wine(setup, "/S", *args).returncode

    def uninstall(self, folder):
        """uninstall.exe /S, which hands over to a copy of itself and returns: waits for the
        copy to finish, once its own file is gone."""
        self.assertEqual(self.wine(os.path.join(folder, "uninstall.exe"), "/S").returncode, 0)
        deadline = time.monotonic() + 60
        while os.path.exists(os.path.join(folder, "uninstall.exe")):
            self.assertLess(time.monotonic(), deadline, "the uninstaller never ended")
            time.sleep(0.2)
        time.sleep(1)

    def registry(self):
        """The values of the uninstall entry, {name: (type, text)}, or None without one."""
        done = self.wine("reg", "query", KEY)
        if done.returncode != 0:
            return None
        values = {}
        for line in done.stdout.decode("gbk", "replace").splitlines():
            match = re.match(r"^\s+(\S+)\s+(REG_\w+)\s+(.*)$", line)
            if match:
                values[match[1]] = (match[2], match[3].strip())
        return values

    def check_shortcut(self, path, folder):
        """The shortcut names the installed launcher (and its folder to start in)."""
        self.assertTrue(os.path.isfile(path), path)
        data = read(path)
        target = self.windows_name(os.path.join(folder, "merovel-launcher.exe"))
        self.assertTrue(target.encode("utf-16-le") in data or target.encode("gbk") in data,
                        f"{path} does not name {target}")

    def windows_name(self, unix):
        return self.wine("winepath", "-w", unix).stdout.decode("utf-8").strip()

    def start_through_shortcut(self, shortcut, folder):
        """Opens the shortcut as Explorer would, then waits until the launcher has started the
        main program: what it recorded of its start."""
        done = self.wine("start", "/unix", shortcut)
        self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))
        started = self.started_with(folder, timeout=120)
        self.wait_until_ended("merovel-launcher.exe")
        self.wait_until_ended("qtpdmain.exe")
        return started

    def wait_until_ended(self, name, timeout=60):
        """Waits until no program `name` runs in the test's prefix (seen from Linux: Wine's
        processes carry the Windows command line and the prefix in their environment)."""
        mine = ("WINEPREFIX=" + self.prefix).encode()
        deadline = time.monotonic() + timeout
        while True:
            running = False
            for pid in filter(str.isdigit, os.listdir("/proc")):
                try:
                    environ = read(f"/proc/{pid}/environ").split(b"\0")
                    command = read(f"/proc/{pid}/cmdline")
                except OSError:
                    continue
                running = running or (mine in environ and name.encode() in command)
            if not running:
                return
            self.assertLess(time.monotonic(), deadline, f"{name} still runs")
            time.sleep(0.2)

    def started_with(self, folder, timeout=30):
        record = os.path.join(folder, "started-with.txt")
        deadline = time.monotonic() + timeout
        while not os.path.exists(record):
            self.assertLess(time.monotonic(), deadline, "the main program never started")
            time.sleep(0.1)
        time.sleep(0.3)
        return read(record).decode("utf-8").splitlines()

    def verify_signature(self, exe):
        done = subprocess.run(["osslsigncode", "verify", "-CAfile", self.ca[0], "-in", exe],
                              capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    # Tests

    def test_install_start_upgrade_and_uninstall(self):
        folder = self.default_folder
        self.assertEqual(self.run_setup(self.setup), 0)
        self.assertEqual(tree(folder), ["merovel-launcher.exe", "uninstall.exe"])
        # The signed copy of the launcher the setup holds: its code is the build's.
        self.verify_signature(self.setup)
        self.verify_signature(self.setup.replace(".exe", "-x86.exe"))
        self.verify_signature(os.path.join(folder, "merovel-launcher.exe"))
        self.check_shortcut(self.start_menu, folder)
        self.check_shortcut(self.desktop, folder)

        values = self.registry()
        location = self.windows_name(folder)
        self.assertEqual(values["DisplayName"], ("REG_SZ", "Merovel"))
        self.assertEqual(values["Publisher"], ("REG_SZ", "Merovel"))
        self.assertRegex(values["DisplayVersion"][1], r"^\d+\.\d+\.\d+\.\d+$")
        self.assertEqual(values["InstallLocation"], ("REG_SZ", location))
        self.assertEqual(values["DisplayIcon"], ("REG_SZ", location + "\\merovel-launcher.exe,0"))
        self.assertEqual(values["UninstallString"], ("REG_SZ", f'"{location}\\uninstall.exe"'))
        self.assertEqual(values["QuietUninstallString"],
                         ("REG_SZ", f'"{location}\\uninstall.exe" /S'))
        self.assertEqual(values["NoModify"], ("REG_DWORD", "0x1"))
        self.assertEqual(values["NoRepair"], ("REG_DWORD", "0x1"))
        self.assertEqual(values["EstimatedSize"][0], "REG_DWORD")
        size_kib = int(values["EstimatedSize"][1], 16)
        installed = sum(os.path.getsize(os.path.join(folder, f)) for f in tree(folder))
        self.assertLessEqual(abs(size_kib - installed / 1024), 8)

        # The first start fetches the whole release and starts the main program in its folder.
        with Nginx(self.site, PORT) as nginx:
            started = self.start_through_shortcut(self.start_menu, folder)
            requests = nginx.requests()
        self.assertEqual(started, [f"cwd={location}", "arg=run"])
        for name, data in self.release_files.items():
            self.assertEqual(read(os.path.join(folder, name)), data, name)
        self.assertEqual(requests[0], "GET /qtpd/main.asp?flag=u&Ver=201 HTTP/1.1")
        self.assertEqual(len([r for r in requests if ".zip " in r]), len(self.release_files),
                         requests)

        write(os.path.join(folder, "notes.txt"), "mine")
        write(os.path.join(folder, "saves", "slot1.sav"), b"\x01\x02")
        data_before = {f: read(os.path.join(folder, "data", f))
                       for f in tree(os.path.join(folder, "data"))}
        release_before = {f: read(os.path.join(folder, f)) for f in tree(folder)
                          if not f.startswith("data/") and f not in ("merovel-launcher.exe", "uninstall.exe")}

        # Over it, another launcher: only the launcher changes.
        self.assertEqual(self.run_setup(self.newer_setup), 0)
        self.assertEqual(read(os.path.join(folder, "merovel-launcher.exe")),
                         read(os.path.join(BIN, "launcher-silent.exe")))
        self.assertEqual({f: read(os.path.join(folder, "data", f))
                          for f in tree(os.path.join(folder, "data"))}, data_before)
        self.assertEqual({f: read(os.path.join(folder, f)) for f in tree(folder)
                          if not f.startswith("data/") and f not in ("merovel-launcher.exe", "uninstall.exe")},
                         release_before)
        self.assertEqual(self.registry()["InstallLocation"], ("REG_SZ", location))
        self.check_shortcut(self.desktop, folder)

        self.uninstall(folder)
        # What the release never named stays: the user's files and the main program's record.
        self.assertEqual(tree(folder), ["notes.txt", "saves/slot1.sav", "started-with.txt"])
        self.assertFalse(os.path.lexists(self.start_menu))
        self.assertFalse(os.path.lexists(self.desktop))
        self.assertIsNone(self.registry())

    def test_release_inside_into_a_chinese_folder_without_desktop_shortcut(self):
        parent = os.path.join(self.folders["USERPROFILE"], "游戏")
        folder = os.path.join(parent, "Merovel测试")
        self.addCleanup(shutil.rmtree, parent, True)
        # /D= comes last.
        self.assertEqual(self.run_setup(self.release_setup, "/NODESKTOP",
                                        "/D=" + self.windows_name(folder)), 0)
        self.assertFalse(os.path.exists(self.default_folder))
        self.assertFalse(os.path.lexists(self.desktop))
        self.check_shortcut(self.start_menu, folder)
        self.assertEqual(self.registry()["InstallLocation"][1], self.windows_name(folder))
        for name, data in self.release_files.items():
            self.assertEqual(read(os.path.join(folder, name)), data, name)
        self.assertEqual(read(os.path.join(folder, "data/main.htm")),
                         read(os.path.join(self.site, "qtpd/main.asp")))

        # Everything is current: the first start fetches the manifest alone.
        with Nginx(self.site, PORT) as nginx:
            started = self.start_through_shortcut(self.start_menu, folder)
            requests = nginx.requests()
        self.assertEqual(started, [f"cwd={self.windows_name(folder)}", "arg=run"])
        self.assertEqual(requests, ["GET /qtpd/main.asp?flag=u&Ver=201 HTTP/1.1"])

        # The next setup, given no folder, upgrades the installed one where it is.
        self.assertEqual(self.run_setup(self.newer_setup), 0)
        self.assertEqual(read(os.path.join(folder, "merovel-launcher.exe")),
                         read(os.path.join(BIN, "launcher-silent.exe")))
        self.assertFalse(os.path.exists(self.default_folder))
        self.assertFalse(os.path.lexists(self.desktop))

        # Nothing but the release and the launcher's files: the folder goes, its parent stays.
        os.remove(os.path.join(folder, "started-with.txt"))
        self.uninstall(folder)
        self.assertFalse(os.path.exists(folder))
        self.assertTrue(os.path.isdir(parent))
        self.assertIsNone(self.registry())
        self.assertFalse(os.path.lexists(self.start_menu))

    def test_a_running_program_stops_setup_and_uninstall(self):
        folder = self.default_folder
        stand_in = read(os.path.join(BIN, "stand-in-main-program.exe"))
        for running in ("qtpdmain.exe", "merovel-launcher.exe"):
            with self.subTest(running=running):
                self.assertEqual(self.run_setup(self.setup), 0)
                write(os.path.join(folder, "qtpdmain.exe"), stand_in)
                if running == "merovel-launcher.exe":
                    write(os.path.join(folder, running), stand_in)
                before = {f: read(os.path.join(folder, f)) for f in tree(folder)}
                holder = subprocess.Popen([WINE, os.path.join(folder, running), "hold"],
                                          env=self.env(), stdin=subprocess.DEVNULL,
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                try:
                    self.started_with(folder)
                    before["started-with.txt"] = read(os.path.join(folder, "started-with.txt"))
                    self.assertEqual(self.run_setup(self.newer_setup), EXIT_RUNNING)
                    # In place (_?=), so that its exit status is the refusal's.
                    done = self.wine(os.path.join(folder, "uninstall.exe"), "/S",
                                     "_?=" + self.windows_name(folder))
                    self.assertEqual(done.returncode, EXIT_RUNNING)
                    self.assertEqual({f: read(os.path.join(folder, f)) for f in tree(folder)},
                                     before)
                    self.assertIsNotNone(self.registry())
                finally:
                    holder.kill()
                    holder.wait()
                    self.wine("taskkill", "/f", "/im", running)
                # Closed, the same setup goes ahead.
                deadline = time.monotonic() + 20
                while self.run_setup(self.newer_setup) != 0:
                    self.assertLess(time.monotonic(), deadline, "setup refused after the close")
                    time.sleep(0.5)
                self.assertEqual(read(os.path.join(folder, "merovel-launcher.exe")),
                                 read(os.path.join(BIN, "launcher-silent.exe")))
                self.tearDown()


    def test_uninstall_removes_only_what_the_manifest_names_inside_the_folder(self):
        folder = self.default_folder
        self.assertEqual(self.run_setup(self.setup), 0)
        programs = os.path.dirname(folder)
        outside = {"outside.txt": "theirs", "other/x.txt": "theirs"}
        for name, data in outside.items():
            write(os.path.join(programs, name), data)
        self.addCleanup(shutil.rmtree, os.path.join(programs, "other"), True)
        self.addCleanup(os.remove, os.path.join(programs, "outside.txt"))
        digest = "0" * 32
        url = "http://127.0.0.1/f.zip"
        # (path as the manifest gives it, the file it names in the folder: None for one that
        # reaches out of it, which must stay where it is)
        cases = [("listed.txt", "listed.txt"),
                 ("sub/deep/文件.txt", "sub/deep/文件.txt"),
                 ("SUB2\\a.dat", "SUB2/a.dat"),
                 ("..\\outside.txt", None),
                 ("sub\\..\\..\\other\\x.txt", None),
                 ("\\outside.txt", None),
                 ("C:outside.txt", None)]
        lines = ["<html>page</html>", "[HTML_END]", "[FILE_LIST_BEGIN]",
                 "// a comment naming kept.txt " + url]
        for path, target in cases:
            lines.append(f"  {digest}\t{path}   {url}")
            if target:
                write(os.path.join(folder, target), "release")
        lines += ["[FILE_LIST_END]", f"{digest} after-the-end.txt {url}"]
        write(os.path.join(folder, "data", "main.htm"),
              "".join(line + "\r\n" for line in lines).encode("gbk"))
        for name in ("kept.txt", "after-the-end.txt", "sub/mine.txt"):
            write(os.path.join(folder, name), "mine")
        # What the launcher may leave beside a listed file goes with it.
        write(os.path.join(folder, "listed.txt.merovel-new"), "staged")
        write(os.path.join(folder, "listed.txt.~old"), "aside")

        self.uninstall(folder)
        self.assertEqual(tree(folder), ["after-the-end.txt", "kept.txt", "sub/mine.txt"])
        for name, data in outside.items():
            self.assertEqual(read(os.path.join(programs, name)).decode(), data)


if __name__ == "__main__":
    unittest.main()
