"""The launcher as a user starts it without a display: copied into a folder of its own, started
from somewhere else, with the console status view on standard error."""
import os
import pty
import shutil
import subprocess
import tempfile
import time
import unittest

from e2e import console_env, manifest, md5, write
from nginx import Nginx

E2E_BIN = os.environ["MEROVEL_E2E_BIN"]
PORT = int(os.environ["MEROVEL_TEST_PORT"])

CHECKING = "启动 Merovel....正在检查文件,请等待...."
DONE = "检查结束,启动程序."
MISSING = "执行文件未找到,请从官网下载最新版本软件,谢谢 \r\n官网 http://www.example.test"

RECORDER = """#!/bin/sh
here=$(dirname "$0")
printf '%s\\n' "$#" "$@" > "$here/args.txt"
pwd > "$here/cwd.txt"
touch "$here/done"
"""


class LauncherConsoleTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="merovel-e2e-")
        self.program = os.path.join(self.root, "program")
        self.elsewhere = os.path.join(self.root, "elsewhere")
        os.makedirs(self.program)
        os.makedirs(self.elsewhere)
        self.launcher = os.path.join(self.program, "merovel-launcher")
        shutil.copy2(os.path.join(E2E_BIN, "launcher-unreachable"), self.launcher)

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def run_launcher(self):
        return subprocess.run([self.launcher], cwd=self.elsewhere, env=console_env(),
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=120)

    def wait_for(self, path):
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if os.path.exists(path):
                return True
            time.sleep(0.05)
        return False

    def test_starts_the_main_program_in_its_folder_with_run(self):
        script = os.path.join(self.program, "qtpdmain.exe")
        with open(script, "w") as f:
            f.write(RECORDER)
        os.chmod(script, 0o755)

        result = self.run_launcher()

        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stderr.decode("utf-8").splitlines(), [CHECKING, DONE])
        self.assertTrue(self.wait_for(os.path.join(self.program, "done")))
        with open(os.path.join(self.program, "args.txt")) as f:
            self.assertEqual(f.read(), "1\nrun\n")
        with open(os.path.join(self.program, "cwd.txt")) as f:
            self.assertEqual(f.read().strip(), os.path.realpath(self.program))
        # Nothing is made where the launcher was started from.
        self.assertEqual(os.listdir(self.elsewhere), [])

    def test_missing_main_program_prints_the_message_and_exits_zero(self):
        result = self.run_launcher()

        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stderr.decode("utf-8"), "\n".join([CHECKING, DONE, MISSING]) + "\n")
        self.assertEqual(os.listdir(self.elsewhere), [])


class ConsoleProgressTest(unittest.TestCase):
    """A fresh install of a few files from nginx, its status on a pipe and on a terminal."""

    FILES = {"a.bin": 200 * 1024, "b.bin": 300 * 1024, "c.bin": 100 * 1024 + 7}

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="merovel-e2e-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.program = os.path.join(self.root, "program")
        site = os.path.join(self.root, "site")
        os.makedirs(self.program)
        entries = []
        for name, size in self.FILES.items():
            data = os.urandom(size)
            write(os.path.join(site, "files", name), data)
            entries.append(f"{md5(data)} {name} http://127.0.0.1:{PORT}/files/{name}".encode())
        write(os.path.join(site, "qtpd", "main.asp"), manifest(entries))
        self.server = Nginx(site, PORT)
        self.server.start()
        self.addCleanup(self.server.stop)
        self.launcher = os.path.join(self.program, "merovel-launcher")
        shutil.copy2(os.path.join(E2E_BIN, "launcher-loopback"), self.launcher)

    def test_on_a_pipe_only_the_status_texts_appear_each_once(self):
        result = subprocess.run([self.launcher], cwd=self.root, env=console_env(),
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=120)

        self.assertEqual(result.returncode, 0)
        updating = [f"更新文件:{name} ...." for name in self.FILES]
        self.assertEqual(result.stderr.decode("utf-8"),
                         "\n".join([CHECKING, *updating, DONE, MISSING]) + "\n")

    def test_on_a_terminal_each_download_draws_its_bar(self):
        master, slave = pty.openpty()
        process = subprocess.Popen([self.launcher], cwd=self.root, env=console_env(),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=slave)
        os.close(slave)
        out = b""
        try:
            while True:
                chunk = os.read(master, 65536)
                if not chunk:
                    break
                out += chunk
        except OSError:  # EIO once the last writer has closed the terminal
            pass
        finally:
            os.close(master)
        self.assertEqual(process.wait(timeout=120), 0)

        text = out.decode("utf-8")
        for name, size in self.FILES.items():
            with self.subTest(file=name):
                self.assertIn(f"更新文件:{name} ....", text)
                self.assertIn(f"\r\033[K[{'#' * 30}] {size} / {size} 字节(100%)", text)
        self.assertIn(DONE, text)


if __name__ == "__main__":
    unittest.main()
