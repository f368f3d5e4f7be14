"""Two launchers started in one installation: the second waits for the first's pass instead of
walking the file list beside it, and a killed launcher never keeps the next one waiting."""
import os
import signal
import subprocess
import sys
import time
import unittest

from e2e import md5, read
from test_update_pass import Fixture, SOURCE_DIR
import scripted_server

# Appends, so that two starts leave two lines.
RECORDER = """#!/bin/sh
printf '%s\\n' "$*" >> "$(dirname "$0")/runs.txt"
"""
SLOW_MS = 1500


class OneLauncherTest(Fixture):

    def setUp(self):
        super().setUp()
        self.slow_log = os.path.join(self.work, "slow.log")
        slow = subprocess.Popen([sys.executable,
                                 os.path.join(SOURCE_DIR, "tests", "net", "scripted_server.py"),
                                 "--log", self.slow_log],
                                stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self.addCleanup(slow.wait)
        self.addCleanup(slow.terminate)
        self.slow_url = f"http://127.0.0.1:{int(slow.stdout.readline())}"
        with open(self.installed("qtpdmain.exe"), "w") as f:
            f.write(RECORDER)
        os.chmod(self.installed("qtpdmain.exe"), 0o755)

    def slow_requests(self):
        if not os.path.exists(self.slow_log):
            return []
        with open(self.slow_log) as f:
            return [line.strip() for line in f if line.strip()]

    def test_a_second_launcher_waits_for_the_first_pass(self):
        # The file's download stays open for SLOW_MS, so the second launcher starts while the
        # first is still inside its pass.
        content = scripted_server.pattern(200000)
        self.serve("files/quick", b"quick\n")
        self.serve_manifest([
            (md5(content), "slow.bin", f"{self.slow_url}/stall/200000?after=1000&ms={SLOW_MS}"),
            (md5(b"quick\n"), "quick.txt", self.url("files/quick")),
        ])
        first = self.start_launcher()
        time.sleep(0.3)
        second = self.start_launcher()
        for process in (first, second):
            _, err = process.communicate(timeout=120)
            self.assertEqual(process.returncode, 0, err.decode(errors="replace"))

        self.assertEqual(read(self.installed("slow.bin")), content)
        self.assertEqual(read(self.installed("quick.txt")), b"quick\n")
        # One pass downloaded; the other found everything current when its turn came.
        self.assertEqual(len(self.slow_requests()), 1, self.slow_requests())
        requests = self.requests()
        self.assertEqual(sum("/files/quick" in r for r in requests), 1, requests)
        self.assertEqual(sum("/qtpd/main.asp" in r for r in requests), 2, requests)
        self.assertNotIn("data_tmp.dat", self.data_folder())
        time.sleep(0.3)  # the started programs write their line after the launchers exit
        self.assertEqual(read(self.installed("runs.txt")), b"run\nrun\n")

    def test_a_killed_launcher_does_not_hold_the_next_start(self):
        content = scripted_server.pattern(200000)
        self.serve_manifest([
            (md5(content), "slow.bin", f"{self.slow_url}/stall/200000?after=1000&ms=60000"),
        ])
        stuck = self.start_launcher()
        deadline = time.monotonic() + 20
        while not self.slow_requests() and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertTrue(self.slow_requests(), "the first launcher never reached its download")
        stuck.send_signal(signal.SIGKILL)
        stuck.communicate()

        # The next start runs its own pass at once, not after the first one's wait.
        self.serve_manifest([(md5(b"quick\n"), "quick.txt", self.url("files/quick"))])
        self.serve("files/quick", b"quick\n")
        started = time.monotonic()
        self.run_launcher()
        self.assertLess(time.monotonic() - started, 30)
        self.assertEqual(read(self.installed("quick.txt")), b"quick\n")


if __name__ == "__main__":
    unittest.main()
