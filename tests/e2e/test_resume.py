"""A launcher killed again and again while it downloads a large file, against nginx on
127.0.0.1: each start continues what the one before it kept in data/, and the last one installs
the file.

The release holds one file of 8 MiB that does not compress, published with merovel-release.
nginx sends each answer at 1 MiB a second in writes of 32 KiB, so that a download lasts long
enough to be killed more than once and little of it is on its way at a kill. Each start is killed (SIGKILL) once the partial file in data/ has grown by a
random amount (seeded) beyond what it held when the start began; after four kills a last start
runs to its end. nginx's transfers log gives, for every answer, its status, the bytes it sent,
the Range and If-Range asked and the ETag given.

Three servers: one that honours ranges, one that ignores them (max_ranges 0: every answer is the
whole file), and one whose file is rewritten with the same bytes after the first kill, so that
its ETag no longer matches the one kept and the next answer is the whole file again.
"""
import glob
import hashlib
import os
import random
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from e2e import RECORDER, data_folder, md5, read, start_launcher, write
from nginx import Nginx

BIN = os.environ["MEROVEL_BIN"]
E2E_BIN = os.environ["MEROVEL_E2E_BIN"]
PORT = int(os.environ["MEROVEL_TEST_PORT"])
RELEASE_TOOL = os.path.join(BIN, "merovel-release")

SIZE = 8 << 20
RATE = "1m"
KILLS = 4
# What nginx may count as sent to a start that is then killed and that the partial file does
# not hold: nginx's last write (32 KiB at most, see nginx.py) still in the loopback's buffers,
# the transfer's read buffers and the file's write buffer (64 KiB), which a kill loses. Measured
# here: at most 32 KiB at a kill (the test prints the most of each run).
ALLOWANCE = 512 << 10


class KeptDownloadFixture(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="merovel-resume-")
        os.chmod(self.work, 0o755)
        self.addCleanup(shutil.rmtree, self.work, True)

    def publish(self, work, data):
        root = os.path.join(work, "release")
        site = os.path.join(work, "site")
        write(os.path.join(root, "big.bin"), data)
        subprocess.run([RELEASE_TOOL, "publish", "--root", root, "--base-url",
                        f"http://127.0.0.1:{PORT}/files", "--out", site],
                       check=True, capture_output=True)
        served = glob.glob(os.path.join(site, "files", "*", "big.bin"))
        self.assertEqual(len(served), 1, served)
        return site, served[0], "/" + os.path.relpath(served[0], site)

    def partial_files(self, install):
        return sorted(glob.glob(os.path.join(install, "data", "launcher-partial-*")))

    def kept_size(self, install):
        # The largest: a small file of the release is downloaded under such a name too.
        kept = [os.path.getsize(p) for p in self.partial_files(install) if p.endswith(".dat")]
        return max(kept, default=0)

    def kept_record(self, install):
        """The partial download's record as a dict of its lines' keys and values."""
        records = [p for p in self.partial_files(install) if p.endswith(".txt")]
        self.assertEqual(len(records), 1, self.partial_files(install))
        lines = read(records[0]).decode().splitlines()
        return dict(line.partition(" ")[::2] for line in lines[1:-1])

    def kill_once_grown(self, launcher, install, grown):
        """SIGKILLs the launcher once its partial file holds `grown` bytes more than when it
        started, and gives the bytes it left."""
        target = self.kept_size(install) + grown
        deadline = time.monotonic() + 120
        while self.kept_size(install) < target:
            self.assertIsNone(launcher.poll(), "the launcher ended before it was killed")
            self.assertLess(time.monotonic(), deadline, "the partial file does not grow")
            time.sleep(0.005)
        launcher.send_signal(signal.SIGKILL)
        launcher.wait()
        return self.kept_size(install)

    def answers(self, server, path, count):
        """The answers nginx logged for `path`, once there are `count` (it logs an answer
        whose client was killed when its next write fails)."""
        deadline = time.monotonic() + 30
        while True:
            found = [t for t in server.transfers() if f"GET {path} " in t[5]]
            if len(found) >= count or time.monotonic() > deadline:
                return found
            time.sleep(0.1)



class KilledDownloadTest(KeptDownloadFixture):
    def test_killed_starts_continue_where_the_last_one_stopped(self):
        # (server, nginx honours ranges, file rewritten before the start of this index,
        #  starts whose answer is the whole file rather than the rest)
        cases = [
            ("honours ranges", True, None, set()),
            ("ignores ranges", False, None, set(range(1, KILLS + 1))),
            ("ETag changes after the first kill", True, 1, {1}),
        ]
        rng = random.Random(20261218)
        data = rng.randbytes(SIZE)
        worst = {}
        for name, ranges, rewrite_at, whole_again in cases:
            with self.subTest(server=name):
                work = os.path.join(self.work, name.replace(" ", "-"))
                worst[name] = self.check_case(work, data, rng, ranges, rewrite_at, whole_again)
        print("\nbytes sent beyond what the partial file held, most at one kill: " +
              ", ".join(f"{name} {waste}" for name, waste in worst.items()))

    def check_case(self, work, data, rng, ranges, rewrite_at, whole_again):
        site, served, path = self.publish(work, data)
        install = os.path.join(work, "install")
        os.makedirs(install)
        launcher_path = os.path.join(install, "merovel-launcher")
        shutil.copy2(os.path.join(E2E_BIN, "launcher-loopback"), launcher_path)
        with Nginx(site, PORT, rate=RATE, ranges=ranges) as server:
            kept = []  # the partial file's size after each kill
            records = []  # and its record
            for start in range(KILLS):
                if start == rewrite_at:
                    # The same bytes, written anew a little later: a new ETag.
                    write(served, data)
                    later = time.time() + 5
                    os.utime(served, (later, later))
                launcher = start_launcher(launcher_path, work, output=subprocess.DEVNULL)
                kept.append(self.kill_once_grown(launcher, install,
                                                 int(rng.uniform(0.08, 0.2) * SIZE)))
                records.append(self.kept_record(install))
            finished = start_launcher(launcher_path, work, output=subprocess.DEVNULL)
            self.assertEqual(finished.wait(timeout=300), 0)
            answers = self.answers(server, path, KILLS + 1)

        self.assertEqual(read(os.path.join(install, "big.bin")), data)
        self.assertEqual(self.partial_files(install), [])
        self.assertEqual(data_folder(install), ["main.htm"])

        self.assertEqual(len(answers), KILLS + 1, answers)
        statuses = [status for status, *_ in answers]
        self.assertEqual(statuses, [200] + [200 if i in whole_again else 206
                                            for i in range(1, KILLS + 1)])
        # Every start after the first asks for the rest of what the one before it kept, on
        # condition that the file is still the one that sent it.
        self.assertEqual([a[2] for a in answers], [""] + [f"bytes={n}-" for n in kept])
        self.assertEqual([a[3] for a in answers], [""] + [a[4] for a in answers[:-1]])
        if rewrite_at is not None:
            self.assertNotEqual(answers[rewrite_at][4], answers[rewrite_at - 1][4])
        # What identifies the kept bytes was beside them at each kill: the entry's digests (the
        # SHA-256 from the release index) and the validator of the answer that sent them.
        for record, answer in zip(records, answers):
            self.assertEqual(record, {"url": f"http://127.0.0.1:{PORT}{path}", "md5": md5(data),
                                      "sha256": hashlib.sha256(data).hexdigest(), "total": str(SIZE),
                                      "validator": answer[4]})

        # What each killed answer sent and the next start did not have to ask for again: the
        # bytes still on their way at the kill.
        first = [int(a[2][len("bytes="):-1]) if a[0] == 206 else 0 for a in answers]
        wasted = [first[i] + answers[i][1] - kept[i] for i in range(KILLS)]
        for i, waste in enumerate(wasted):
            with self.subTest(kill=i):
                self.assertGreaterEqual(waste, 0)
                self.assertLessEqual(waste, ALLOWANCE)
        # In all: the file once, the kept bytes thrown away when the whole file came instead
        # of the rest, and what was on its way at each kill. Starting over at every start would
        # have cost the file plus everything kept.
        sent = sum(a[1] for a in answers)
        thrown_away = sum(kept[i - 1] for i in whole_again)
        self.assertLessEqual(sent, SIZE + thrown_away + KILLS * ALLOWANCE)
        self.assertEqual(answers[-1][1], SIZE - first[-1])

        log = read(os.path.join(install, "data", "launcher.log")).decode()
        if KILLS in whole_again:
            note = f"big.bin: the server sent the whole file rather than the rest from byte " \
                   f"{kept[-1]}"
        else:
            note = f"big.bin: continued from byte {kept[-1]} of a download broken off"
        self.assertRegex(log, "(?m) " + re.escape(note) + "$")
        self.assertRegex(log, r"(?m) updated big\.bin: ")
        return max(wasted)


class PlantedKeptDownloadTest(KeptDownloadFixture):
    """What stands among a kept download's files after a killed start: a second name for a
    file outside the program folder at the kept bytes or at their record, or a record grown
    sparse to gigabytes. The next start never writes or reads through either, installs
    nothing from them and stays small, and the main program starts."""

    PLANT_SIZE = 4 << 20
    # A whole start, the download at 1 MiB a second included, for a slow machine.
    BOUND_S = 120
    # Far above a start's own (a few MiB of buffers and the program), far below the record.
    PEAK_KIB = 200 << 10

    def publish_with_main(self, work, data):
        root = os.path.join(work, "release")
        write(os.path.join(root, "qtpdmain.exe"), RECORDER)
        os.chmod(os.path.join(root, "qtpdmain.exe"), 0o755)
        return self.publish(work, data)

    def finish_measured(self, launcher_path, work):
        """Runs a start to its end; its peak resident memory in KiB."""
        started = time.monotonic()
        launcher = start_launcher(launcher_path, work, output=subprocess.DEVNULL)
        while True:
            pid, status, usage = os.wait4(launcher.pid, os.WNOHANG)
            if pid:
                launcher.returncode = os.waitstatus_to_exitcode(status)
                break
            if time.monotonic() - started > self.BOUND_S:
                launcher.kill()
                launcher.wait()
                self.fail(f"the start did not end within {self.BOUND_S} s")
            time.sleep(0.02)
        self.assertEqual(launcher.returncode, 0)
        return usage.ru_maxrss

    def test_planted_kept_files_are_never_used(self):
        linked = r"was a file with another hard link, not a file of its own: removed"
        rows = [
            # (case, nginx honours ranges, the kept file planted, how, its log line)
            ("hard link at the kept bytes, ranges honoured", True, ".dat", "link", linked),
            ("hard link at the kept bytes, ranges ignored", False, ".dat", "link", linked),
            ("hard link at the record", True, ".txt", "link", linked),
            ("record grown sparse to 3 GiB", True, ".txt", "sparse", None),
        ]
        data = random.Random(20270103).randbytes(self.PLANT_SIZE)
        for case, ranges, suffix, how, line in rows:
            with self.subTest(case=case):
                work = os.path.join(self.work, case.replace(" ", "-").replace(",", ""))
                site, _, _ = self.publish_with_main(work, data)
                install = os.path.join(work, "install")
                os.makedirs(install)
                launcher_path = os.path.join(install, "merovel-launcher")
                shutil.copy2(os.path.join(E2E_BIN, "launcher-loopback"), launcher_path)
                outside = os.path.join(work, "outside" + suffix)
                with Nginx(site, PORT, rate=RATE, ranges=ranges):
                    launcher = start_launcher(launcher_path, work, output=subprocess.DEVNULL)
                    self.kill_once_grown(launcher, install, self.PLANT_SIZE // 4)
                    # The large file's: only a download worth keeping has a record.
                    planted = [p[:-len(".txt")] + suffix for p in self.partial_files(install)
                               if p.endswith(".txt")]
                    self.assertEqual(len(planted), 1, self.partial_files(install))
                    if how == "link":
                        # The file outside holds what the launcher kept, so that continuing
                        # through it would even give the right file.
                        shutil.copyfile(planted[0], outside)
                        os.remove(planted[0])
                        os.link(outside, planted[0])
                        before = read(outside)
                    else:
                        os.truncate(planted[0], 3 << 30)
                    peak = self.finish_measured(launcher_path, work)

                self.assertLess(peak, self.PEAK_KIB)
                self.assertEqual(read(os.path.join(install, "big.bin")), data)
                # The main program writes its record once the launcher has gone.
                ran = os.path.join(install, "ran-with.txt")
                deadline = time.monotonic() + 5
                while not os.path.exists(ran) and time.monotonic() < deadline:
                    time.sleep(0.05)
                time.sleep(0.05)
                self.assertEqual(read(ran), b"run\n")
                self.assertEqual(self.partial_files(install), [])
                log = read(os.path.join(install, "data", "launcher.log")).decode()
                if how == "link":
                    self.assertEqual(read(outside), before)
                    self.assertEqual(os.stat(outside).st_nlink, 1)
                    self.assertNotEqual(os.stat(os.path.join(install, "big.bin")).st_ino,
                                        os.stat(outside).st_ino)
                    self.assertEqual(len(re.findall(re.escape(os.path.basename(planted[0])) +
                                                    " " + linked, log)), 1, log)
                shutil.rmtree(work)


if __name__ == "__main__":
    unittest.main()
