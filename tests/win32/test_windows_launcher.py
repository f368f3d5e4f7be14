"""The Windows launcher (x86_64) under wine64 and Xvfb, in code page 936.

A whole start against a private nginx on 127.0.0.1 serving a release that the Linux build's
merovel-release publishes: the files are brought up to date, data/main.htm is stored and the
main program (a stand-in that records how it was started) runs with "run" in the program
folder. Then the window itself, held open by an update server that never answers: its size,
place and title, no caption or border over the splash, Escape and Enter consumed, and the About
box opened through the system menu.

The launchers run in a Wine prefix of the test's own, made on the test's X display: Wine's
desktop takes its size from the display it first meets, and the window is centred on it.

Environment: MEROVEL_WINE, MEROVEL_WIN_TEST_BIN, MEROVEL_RELEASE_TOOL, MEROVEL_SOURCE_DIR,
MEROVEL_WINDOWS_E2E_PORT, MEROVEL_WINDOWS_SILENT_PORT.
"""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2e import read, write  # noqa: E402
from nginx import Nginx  # noqa: E402
from xdisplay import HEIGHT, WIDTH, Picture, XServer  # noqa: E402

WINE = os.environ["MEROVEL_WINE"]
BIN = os.environ["MEROVEL_WIN_TEST_BIN"]
RELEASE_TOOL = os.environ["MEROVEL_RELEASE_TOOL"]
SOURCE = os.environ["MEROVEL_SOURCE_DIR"]
SITE_PORT = int(os.environ["MEROVEL_WINDOWS_E2E_PORT"])
SILENT_PORT = int(os.environ["MEROVEL_WINDOWS_SILENT_PORT"])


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
    def env(cls):
        return cls.display.env(WINEPREFIX=cls.prefix)

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="merovel-win-e2e-")
        os.chmod(self.work, 0o755)
        self.install = os.path.join(self.work, "install")
        os.makedirs(self.install)
        self.processes = []

    def tearDown(self):
        if getattr(self, "log", None):
            self.log.close()
        for process in self.processes:
            if process.poll() is None:
                process.kill()
                process.wait()
        shutil.rmtree(self.work, ignore_errors=True)

    def start_launcher(self, exe):
        shutil.copy(os.path.join(BIN, exe), os.path.join(self.install, "merovel-launcher.exe"))
        # Started from another folder: the launcher must make its own folder the current one.
        # Wine's own helper processes inherit the output: it goes to a file, never a pipe that
        # they would hold open.
        self.log = open(os.path.join(self.work, "wine.log"), "ab")
        process = subprocess.Popen([WINE, os.path.join(self.install, "merovel-launcher.exe")],
                                   cwd=self.work, env=self.env(),
                                   stdout=subprocess.DEVNULL, stderr=self.log)
        self.processes.append(process)
        return process

    def test_brings_the_installation_up_to_date_and_starts_the_main_program(self):
        release = os.path.join(self.work, "release")
        files = {
            "qtpdmain.exe": read(os.path.join(BIN, "stand-in-main-program.exe")),
            "lib/core.dat": os.urandom(70000),
            "readme.txt": b"release 1.2\r\n",
        }
        for name, data in files.items():
            write(os.path.join(release, name), data)
        for extra in ([], ["--zip"]):
            with self.subTest(publish=extra):
                site = os.path.join(self.work, "site" + "".join(extra))
                subprocess.run([RELEASE_TOOL, "publish", "--root", release, "--base-url",
                                f"http://127.0.0.1:{SITE_PORT}/files/1.2", "--out", site,
                                *extra], check=True, capture_output=True)
                shutil.rmtree(self.install)
                write(os.path.join(self.install, "readme.txt"), b"an old release\r\n")
                with Nginx(site, port=SITE_PORT):
                    launcher = self.start_launcher("launcher-e2e.exe")
                    self.assertEqual(launcher.wait(timeout=180), 0)

                for name, data in files.items():
                    self.assertEqual(read(os.path.join(self.install, name)), data, name)
                self.assertEqual(read(os.path.join(self.install, "data", "main.htm")),
                                 read(os.path.join(site, "qtpd", "main.asp")))
                # Beside the manifest only the installation's lock, the pass's log and the
                # digest cache.
                self.assertEqual(sorted(os.listdir(os.path.join(self.install, "data"))),
                                 ["launcher.digests", "launcher.lock", "launcher.log",
                                  "main.htm"])
                log = read(os.path.join(self.install, "data", "launcher.log")).decode("gbk")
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

                record = os.path.join(self.install, "started-with.txt")
                deadline = time.monotonic() + 30
                while not os.path.exists(record) and time.monotonic() < deadline:
                    time.sleep(0.1)
                time.sleep(0.2)
                lines = read(record).decode("gbk").splitlines()
                self.assertEqual(lines[1:], ["arg=run"])
                self.assertEqual(lines[0].rstrip("\\").lower(),
                                 "cwd=" + windows_path(self.install).lower())

        # The identity the cache records on Windows holds from one start to the next: the
        # files the first start installed are read once more (they changed during it), then
        # none.
        time.sleep(2.1)
        for read_now in ("3 files read", "0 files read"):
            with Nginx(site, port=SITE_PORT):
                self.assertEqual(self.start_launcher("launcher-e2e.exe").wait(timeout=180), 0)
            log = read(os.path.join(self.install, "data", "launcher.log")).decode("gbk")
            self.assertEqual(log.splitlines()[-3][30:],
                             "verification: from the digest cache, " + read_now)

    def test_window_size_place_caption_keys_and_about_box(self):
        # An update server that accepts and never answers keeps the window up while it waits.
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
            self.check_window()
        finally:
            stop.set()
            acceptor.join()
            for connection in held:
                connection.close()
            listener.close()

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


if __name__ == "__main__":
    unittest.main()
