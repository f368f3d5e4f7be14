"""The launcher as a user starts it without a display: copied into a folder of its own, started
from somewhere else, with the console status view on standard error."""
import os
import shutil
import subprocess
import tempfile
import time
import unittest

from e2e import console_env

E2E_BIN = os.environ["MEROVEL_E2E_BIN"]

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

    def test_ignores_arguments(self):
        result = subprocess.run([self.launcher, "--help", "x"], cwd=self.elsewhere,
                                env=console_env(), stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=120)
        self.assertEqual(result.returncode, 0)
        self.assertIn(MISSING, result.stderr.decode("utf-8"))


if __name__ == "__main__":
    unittest.main()
