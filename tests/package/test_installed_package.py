"""The launcher's package installed on this machine with dpkg -i and used as a user would: the
`merovel` command and the menu entry, run by the unprivileged user nobody on the console and
under Xvfb, make the user's program folder, update it from nginx and start the main program;
`merovel --uninstall` removes it. The package is the one cpack builds from this tree, with its
launcher replaced by one built for the test's loopback server (the only difference a real
update server makes)."""
import configparser
import hashlib
import os
import pty
import pwd
import re
import shlex
import shutil
import subprocess
import tempfile
import time
import unittest

import debs
import xdisplay
from e2e import MANIFEST_REQUEST, read, write
from nginx import Nginx

BIN = os.environ["MEROVEL_BIN"]
TEST_LAUNCHER = os.environ["MEROVEL_PACKAGE_LAUNCHER"]
PORT = int(os.environ["MEROVEL_PACKAGE_TEST_PORT"])
PACKAGED = "/usr/lib/merovel/merovel-launcher"
LSAN_SUPPRESSIONS = os.path.join(os.environ["MEROVEL_SOURCE_DIR"], "tests", "app",
                                 "lsan-window.supp")
DESKTOP_ENTRY = "/usr/share/applications/merovel-launcher.desktop"
TITLE = "Merovel v1.2"
USER = "nobody"
# A clean login's PATH, on which the desktop entry's command must be found.
PATH = "/usr/local/bin:/usr/bin:/bin"

# The main program records its arguments and the user it ran as, beside itself.
MAIN_PROGRAM = b"""#!/bin/sh
here=$(dirname "$0")
{ printf '%s\\n' "$@"; id -un; } > "$here/ran-with.txt"
"""


def dpkg(*args):
    """dpkg, waiting a while for its lock should apt run elsewhere on the machine."""
    deadline = time.monotonic() + 120
    while True:
        done = subprocess.run(["dpkg", *args], capture_output=True, text=True)
        if done.returncode == 0 or "lock" not in done.stderr or time.monotonic() > deadline:
            return done
        time.sleep(2)


def installed_status():
    return subprocess.run(["dpkg-query", "-W", "-f", "${Status}", "merovel-launcher"],
                          capture_output=True, text=True).stdout


def repack_with_launcher(deb, launcher, folder):
    """The package with its launcher replaced, and md5sums to match."""
    tree = os.path.join(folder, "tree")
    subprocess.run(["dpkg-deb", "-R", deb, tree], check=True)
    target = os.path.join(tree, PACKAGED.lstrip("/"))
    shutil.copyfile(launcher, target)
    os.chmod(target, 0o755)
    lines = []
    for line in read(os.path.join(tree, "DEBIAN/md5sums")).decode().splitlines():
        digest, name = line.split(None, 1)
        if name == PACKAGED.lstrip("/"):
            digest = hashlib.md5(read(target)).hexdigest()
        lines.append(f"{digest}  {name}\n")
    write(os.path.join(tree, "DEBIAN/md5sums"), "".join(lines))
    out = os.path.join(folder, "merovel-launcher-loopback.deb")
    subprocess.run(["dpkg-deb", "--root-owner-group", "-b", tree, out], check=True,
                   capture_output=True)
    return out


class InstalledPackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise AssertionError("this test installs a package with dpkg -i: run it as root")
        if "installed" in installed_status():
            raise AssertionError("merovel-launcher is already installed on this machine, "
                                 "which this test would replace and remove")
        cls.work = tempfile.mkdtemp(prefix="merovel-installed-")
        cls.addClassCleanup(shutil.rmtree, cls.work, True)
        os.chmod(cls.work, 0o755)
        built = debs.build(os.path.join(cls.work, "debs"))
        cls.deb = repack_with_launcher(built["merovel-launcher"], TEST_LAUNCHER, cls.work)
        cls.install_package()
        cls.addClassCleanup(lambda: dpkg("--purge", "merovel-launcher"))

        cls.user = pwd.getpwnam(USER)
        cls.site = os.path.join(cls.work, "site")
        release = os.path.join(cls.work, "release")
        cls.release = {"qtpdmain.exe": MAIN_PROGRAM, "readme.txt": b"Merovel 1.2\n",
                       # Big enough at nginx's capped rate to keep the window up a while.
                       "assets/big.dat": os.urandom(3 << 20)}
        for name, data in cls.release.items():
            write(os.path.join(release, name), data)
        os.chmod(os.path.join(release, "qtpdmain.exe"), 0o755)
        subprocess.run([os.path.join(BIN, "merovel-release"), "publish", "--root", release,
                        "--base-url", f"http://127.0.0.1:{PORT}/files", "--out", cls.site],
                       check=True, capture_output=True)
        cls.server = Nginx(cls.site, PORT, rate="2m")
        cls.server.start()
        cls.addClassCleanup(cls.server.stop)

    @classmethod
    def install_package(cls):
        done = dpkg("-i", cls.deb)
        if done.returncode != 0:
            raise AssertionError("dpkg -i failed:\n" + done.stdout + done.stderr)

    def new_home(self):
        """An empty home folder owned by the user."""
        home = tempfile.mkdtemp(prefix="home-", dir=self.work)
        os.chown(home, self.user.pw_uid, self.user.pw_gid)
        return home

    def as_user(self, args, home, stdin=subprocess.DEVNULL, **env):
        """Starts `args` as the user in a login's clean environment."""
        settings = {"HOME": home, "PATH": PATH, "LANG": "C.UTF-8", **env}
        # The sanitizer build's settings pass through the clean environment; the libraries of
        # a window keep a few allocations for the life of the process.
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
            if name in os.environ:
                settings[name] = os.environ[name]
        settings["LSAN_OPTIONS"] = "suppressions=" + LSAN_SUPPRESSIONS
        return subprocess.Popen(["runuser", "-u", USER, "--", "env", "-i",
                                 *(f"{k}={v}" for k, v in settings.items()), *args],
                                cwd="/", stdin=stdin, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)

    def run_user(self, args, home, **env):
        process = self.as_user(args, home, **env)
        out, err = process.communicate(timeout=120)
        return process.returncode, out.decode(errors="replace"), err.decode(errors="replace")

    def wait_for(self, path, timeout=20):
        deadline = time.monotonic() + timeout
        while not os.path.exists(path):
            self.assertLess(time.monotonic(), deadline, f"{path} never appeared")
            time.sleep(0.05)
        time.sleep(0.1)  # the recorder may still be writing

    def check_installation(self, folder):
        """The folder holds the packaged launcher, the release and its manifest, all the
        user's, and the main program ran there as the user with `run`."""
        self.assertEqual(read(os.path.join(folder, "merovel-launcher")), read(PACKAGED))
        for name, data in self.release.items():
            self.assertEqual(read(os.path.join(folder, name)), data, name)
        self.assertEqual(read(os.path.join(folder, "data/main.htm")),
                         read(os.path.join(self.site, "qtpd/main.asp")))
        self.wait_for(os.path.join(folder, "ran-with.txt"))
        self.assertEqual(read(os.path.join(folder, "ran-with.txt")).decode(), f"run\n{USER}\n")
        for top, dirs, files in os.walk(folder):
            for name in dirs + files:
                path = os.path.join(top, name)
                self.assertEqual(os.lstat(path).st_uid, self.user.pw_uid, path)

    def test_console_start_makes_the_folder_updates_and_refreshes_the_launcher(self):
        home = self.new_home()
        folder = os.path.join(home, ".local/share/merovel")
        status, _, err = self.run_user(["merovel"], home)
        self.assertEqual(status, 0, err)
        self.check_installation(folder)
        self.assertIn(MANIFEST_REQUEST, self.server.requests())
        self.assertIn("检查结束,启动程序.", err)

        # A copy the package has since replaced: the next start runs the packaged launcher
        # again, never the stale one.
        stale = os.path.join(folder, "merovel-launcher")
        write(stale, b"#!/bin/sh\ntouch \"$(dirname \"$0\")/stale-ran\"\n")
        os.chmod(stale, 0o755)
        os.remove(os.path.join(folder, "ran-with.txt"))
        status, _, err = self.run_user(["merovel"], home)
        self.assertEqual(status, 0, err)
        self.assertFalse(os.path.exists(os.path.join(folder, "stale-ran")))
        self.check_installation(folder)

        status, out, err = self.run_user(["merovel", "--uninstall", "--yes"], home)
        self.assertEqual((status, err), (0, ""))
        self.assertIn(f"removed {folder}", out)
        self.assertFalse(os.path.lexists(folder))
        self.assertTrue(os.path.isdir(os.path.join(home, ".local/share")))

    def test_menu_entry_under_xvfb_runs_the_same_in_the_xdg_data_folder(self):
        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str
        entry.read(DESKTOP_ENTRY)
        command = [word for word in shlex.split(entry["Desktop Entry"]["Exec"])
                   if not re.fullmatch(r"%[a-zA-Z]", word)]
        home = self.new_home()
        data_home = os.path.join(home, "data home")
        folder = os.path.join(data_home, "merovel")
        server = xdisplay.XServer()
        self.addCleanup(server.stop)
        process = self.as_user(command, home, DISPLAY=server.display, XDG_DATA_HOME=data_home,
                               NO_AT_BRIDGE="1", GDK_BACKEND="x11")
        try:
            server.wait_for_window("^" + TITLE + "$", timeout=30)
            _, err = process.communicate(timeout=120)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        self.assertEqual(process.returncode, 0, err.decode(errors="replace"))
        # In its window, not on the console.
        self.assertNotIn("检查结束", err.decode(errors="replace"))
        self.check_installation(folder)
        self.assertFalse(os.path.exists(os.path.join(home, ".local")))

    def test_uninstall_asks_on_a_terminal_and_refuses_without_one(self):
        # (arguments, answer typed on a terminal or None for no terminal, status, removed)
        cases = [
            (["--uninstall"], None, 1, False),
            (["--uninstall"], "n\n", 1, False),
            (["--uninstall"], "\n", 1, False),
            (["--uninstall"], "y\n", 0, True),
            (["--uninstall", "--yes"], None, 0, True),
            (["--yes", "--uninstall"], "n\n", 0, True),
        ]
        for args, answer, expected_status, removed in cases:
            with self.subTest(args=args, answer=answer):
                home = self.new_home()
                data_home = os.path.join(home, ".local/share")
                folder = os.path.join(data_home, "merovel")
                for name in ("merovel-launcher", "data/main.htm", "lib/core.dat"):
                    write(os.path.join(folder, name), name)
                write(os.path.join(data_home, "other/keep.txt"), "not ours")
                subprocess.run(["chown", "-R", f"{USER}:", home], check=True)
                status, out = self.uninstall(args, home, answer)
                self.assertEqual(status, expected_status, out)
                self.assertEqual(os.path.exists(folder), not removed)
                self.assertEqual(read(os.path.join(data_home, "other/keep.txt")), b"not ours")
                if answer is not None and "--yes" not in args:
                    self.assertIn(f"Remove {folder}", out)

        home = self.new_home()
        status, out, err = self.run_user(["merovel", "--uninstall"], home)
        self.assertEqual(status, 0, err)
        self.assertIn("nothing to remove", out)

    def uninstall(self, args, home, answer):
        """Runs merovel with `args` and stdin a terminal that gets `answer`, or /dev/null;
        gives its status and what it printed."""
        if answer is None:
            status, out, err = self.run_user(["merovel", *args], home)
            return status, out + err
        master, slave = pty.openpty()
        try:
            process = self.as_user(["merovel", *args], home, stdin=slave)
            os.write(master, answer.encode())
            out, err = process.communicate(timeout=60)
        finally:
            os.close(master)
            os.close(slave)
        return process.returncode, (out + err).decode(errors="replace")

    def test_bad_arguments_get_the_usage_and_change_nothing(self):
        home = self.new_home()
        for args in (["--bogus"], ["run"], ["--yes"], ["--help", "--uninstall"],
                     ["--uninstall", "--yes", "again"]):
            with self.subTest(args=args):
                status, out, err = self.run_user(["merovel", *args], home)
                self.assertEqual(status, 2)
                self.assertIn("usage: merovel", err)
                self.assertEqual(out, "")
                self.assertEqual(os.listdir(home), [])

    def test_a_folder_the_user_cannot_write_is_named_in_the_error(self):
        home = self.new_home()
        locked = os.path.join(self.work, "root-only")
        os.makedirs(locked, exist_ok=True)
        status, _, err = self.run_user(["merovel"], home, XDG_DATA_HOME=locked)
        self.assertEqual(status, 1)
        self.assertIn(os.path.join(locked, "merovel"), err)
        self.assertFalse(os.path.exists(os.path.join(locked, "merovel")))

    def test_removing_the_package_leaves_each_users_folder(self):
        home = self.new_home()
        folder = os.path.join(home, ".local/share/merovel")
        write(os.path.join(folder, "qtpdmain.exe"), MAIN_PROGRAM)
        subprocess.run(["chown", "-R", f"{USER}:", home], check=True)
        try:
            done = dpkg("--remove", "merovel-launcher")
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertFalse(os.path.exists("/usr/bin/merovel"))
            self.assertFalse(os.path.exists(PACKAGED))
            self.assertEqual(read(os.path.join(folder, "qtpdmain.exe")), MAIN_PROGRAM)
        finally:
            self.install_package()


if __name__ == "__main__":
    unittest.main()
