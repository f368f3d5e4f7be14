"""Objects planted where the launcher keeps files of its own (in data/ and at the main
program's name), and manifest entries that name those files. Every row asserts the same: the
start ends within its bound, the main program starts, nothing outside the program folder
changes, nothing unverified is installed, and the next start with a good server updates
everything."""
import os
import re
import shutil
import stat
import subprocess
import time
import unittest

from e2e import RECORDER, md5, read, write
import test_update_pass as base

# A start here takes well under a second; the bound catches a start that waits for ever.
BOUND_S = 30
KEY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "keys", "a.key")
SPECIAL_BITS = stat.S_ISUID | stat.S_ISGID | stat.S_ISVTX
OLD = {"qtpdmain.exe": RECORDER + b"# 1.0\n", "data.bin": b"data of 1.0\n"}
NEW = {"qtpdmain.exe": RECORDER + b"# 1.1\n", "data.bin": b"data of 1.1\n"}


def snapshot(folder):
    """Every name below `folder` as lstat sees it: its kind, permission bits, count of hard
    links and modification time, and a file's content or a link's target."""
    seen = {}
    for root, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(root, name)
            st = os.lstat(path)
            detail = None
            if stat.S_ISREG(st.st_mode):
                detail = read(path)
            elif stat.S_ISLNK(st.st_mode):
                detail = os.readlink(path)
            seen[os.path.relpath(path, folder)] = (stat.S_IFMT(st.st_mode), st.st_mode & 0o7777,
                                                    st.st_nlink, st.st_mtime_ns, detail)
    return seen


class PlantedFixture(base.Fixture):
    """An installation and, beside it, an outside folder that no start may change: a file, a
    FIFO and a copy of the main program for links to point at."""

    LAUNCHER = "launcher-loopback"

    def setUp(self):
        super().setUp()
        self.launcher = os.path.join(base.E2E_BIN, self.LAUNCHER)
        self.outside = os.path.join(self.work, "outside")
        write(os.path.join(self.outside, "target.txt"), b"outside the program folder\n")
        os.mkfifo(os.path.join(self.outside, "fifo"))
        write(os.path.join(self.outside, "qtpdmain.exe"), NEW["qtpdmain.exe"])
        os.chmod(os.path.join(self.outside, "qtpdmain.exe"), 0o644)
        write(os.path.join(self.outside, "old-main"), OLD["qtpdmain.exe"])
        os.chmod(os.path.join(self.outside, "old-main"), 0o644)

    def fresh_install(self):
        shutil.rmtree(self.install)
        os.makedirs(self.installed("data"))
        shutil.copy2(self.launcher, self.installed("merovel-launcher"))
        for name, data in OLD.items():
            write(self.installed(name), data)
        os.chmod(self.installed("qtpdmain.exe"), 0o755)

    def data(self, name):
        return self.installed(os.path.join("data", name))

    def start_within_bound(self):
        process = self.start_launcher()
        try:
            _, err = process.communicate(timeout=BOUND_S)
        except subprocess.TimeoutExpired:
            process.kill()
            process.communicate()
            self.fail(f"the start did not end within {BOUND_S} s")
        self.assertEqual(process.returncode, 0, err.decode(errors="replace"))

    def main_program_ran(self):
        """Whether the stand-in main program recorded its start (it writes after the launcher
        has gone); the record is removed for the next start."""
        record = self.installed("ran-with.txt")
        deadline = time.monotonic() + 5
        while not os.path.exists(record) and time.monotonic() < deadline:
            time.sleep(0.05)
        if not os.path.exists(record):
            return False
        time.sleep(0.05)
        self.assertEqual(read(record), b"run\n")
        os.remove(record)
        return True

    def log_text(self):
        path = self.data("launcher.log")
        if not os.path.isfile(path) or os.path.islink(path):
            return ""
        return read(path).decode("utf-8", errors="replace")

    def assert_nothing_unverified(self, allowed):
        """Every file in the installation is one it may hold: the launcher's, the release's old
        or new content, the launcher's own files in data/, or what `allowed` names."""
        for root, _, files in os.walk(self.install):
            for name in files:
                path = os.path.join(root, name)
                relative = os.path.relpath(path, self.install)
                if relative in ("merovel-launcher", "ran-with.txt", "data/main.htm",
                                "data/launcher.lock", "data/launcher.log",
                                "data/launcher.log.1", "data/launcher.digests") or \
                        allowed(relative):
                    continue
                with self.subTest(file=relative):
                    self.assertIn(relative, NEW)
                    if not os.path.islink(path):
                        self.assertIn(read(path), (OLD[relative], NEW[relative]))


class PlantedObjectsTest(PlantedFixture):
    """A launcher with a key built in, so that the stored manifest is read for its release
    number, and a signed release; each row plants one object before the first start."""

    LAUNCHER = "launcher-signed"

    def setUp(self):
        super().setUp()
        release = os.path.join(self.work, "release")
        for name, data in NEW.items():
            write(os.path.join(release, name), data)
        os.chmod(os.path.join(release, "qtpdmain.exe"), 0o755)
        subprocess.run([base.RELEASE_TOOL, "publish", "--root", release, "--base-url",
                        self.url("files"), "--out", self.site, "--sign-key", KEY],
                       check=True, capture_output=True)
        self.manifest = read(os.path.join(self.site, "qtpd", "main.asp"))

    def link(self, target, name):
        path = self.installed(name)
        if os.path.lexists(path):
            os.remove(path)
        os.symlink(target, path)

    def hard_link(self, target, name):
        """A second name in the installation for the file outside at `target`."""
        path = self.installed(name)
        if os.path.lexists(path):
            os.remove(path)
        os.link(target, path)

    def folder(self, name, held=True):
        os.makedirs(self.installed(name))
        if held:
            write(os.path.join(self.installed(name), "held.txt"), b"held\n")

    def full_log(self):
        # At the log's 1 MiB bound, so that the start's first line moves it aside.
        line = b"2026-12-16T19:30:02.697+00:00 an older start's line " + b"." * 60 + b"\n"
        limit = 1024 * 1024
        write(self.data("launcher.log"), (line * (limit // len(line) + 1))[:limit - 1] + b"\n")

    def test_planted_objects(self):
        fifo = os.path.join(self.outside, "fifo")
        target = os.path.join(self.outside, "target.txt")
        moved = r"was a folder, not a file: moved aside to data\\{}\.aside"
        linked = r"was a file with another hard link, not a file of its own: removed"
        rows = [
            # A second name for the file outside: every write or emptying of the launcher's
            # file there would change it, and every read would take its bytes for the
            # launcher's.
            ("hard link at the log", lambda: self.hard_link(target, "data/launcher.log"),
             r"data\\launcher\.log " + linked, None),
            ("hard link at the full log's older copy",
             lambda: (self.full_log(), self.hard_link(target, "data/launcher.log.1")),
             r"data\\launcher\.log\.1 " + linked, None),
            ("hard link at the lock", lambda: self.hard_link(target, "data/launcher.lock"),
             r"data\\launcher\.lock " + linked, None),
            ("hard link at the stored manifest",
             lambda: self.hard_link(target, "data/main.htm"),
             r"data\\main\.htm " + linked, None),
            ("hard link at the journal", lambda: self.hard_link(target, "data/staged.lst"),
             r"data\\staged\.lst " + linked, None),
            ("hard link at the digest cache",
             lambda: self.hard_link(target, "data/launcher.digests"),
             r"data\\launcher\.digests " + linked, None),
            ("hard link at the download's temporary",
             lambda: self.hard_link(target, "data/data_tmp.dat"),
             r"data\\data_tmp\.dat " + linked, None),
            # (case, plant, the log line it leaves, what stays besides the installation's own)
            ("FIFO at the log", lambda: os.mkfifo(self.data("launcher.log")),
             r"data\\launcher\.log was a FIFO, not a file: removed", None),
            ("link at the log", lambda: self.link(target, "data/launcher.log"),
             r"data\\launcher\.log was a symbolic link, not a file: removed", None),
            ("folder at the log", lambda: self.folder("data/launcher.log"),
             r"data\\launcher\.log " + moved.format(r"launcher\.log"), "launcher.log.aside"),
            ("folder at the older log, the log full",
             lambda: (self.full_log(), self.folder("data/launcher.log.1", held=False)),
             r"data\\launcher\.log\.1 was a folder, not a file: removed", None),
            ("link at the lock", lambda: self.link(target, "data/launcher.lock"),
             r"data\\launcher\.lock was a symbolic link, not a file: removed", None),
            ("folder at the lock", lambda: self.folder("data/launcher.lock"),
             r"data\\launcher\.lock " + moved.format(r"launcher\.lock"), "launcher.lock.aside"),
            ("FIFO at the lock", lambda: os.mkfifo(self.data("launcher.lock")),
             r"data\\launcher\.lock was a FIFO, not a file: removed", None),
            ("FIFO at the stored manifest", lambda: os.mkfifo(self.data("main.htm")),
             r"data\\main\.htm was a FIFO, not a file: removed", None),
            ("link to a FIFO at the stored manifest", lambda: self.link(fifo, "data/main.htm"),
             r"data\\main\.htm was a symbolic link, not a file: removed", None),
            ("folder at the stored manifest", lambda: self.folder("data/main.htm"),
             r"data\\main\.htm " + moved.format(r"main\.htm"), "main.htm.aside"),
            ("folder at the manifest's temporary",
             lambda: self.folder("data/main.htm.merovel-new"),
             r"data\\main\.htm\.merovel-new " + moved.format(r"main\.htm\.merovel-new"),
             "main.htm.merovel-new.aside"),
            ("folder at the download's temporary", lambda: self.folder("data/data_tmp.dat"),
             r"data\\data_tmp\.dat " + moved.format(r"data_tmp\.dat"), "data_tmp.dat.aside"),
            ("folder at a second download's temporary",
             lambda: self.folder("data/data_tmp1.dat", held=False),
             r"data\\data_tmp1\.dat was a folder, not a file: removed", None),
            ("folder at the unpacking's temporary",
             lambda: self.folder("data/data_unz.dat", held=False),
             r"data\\data_unz\.dat was a folder, not a file: removed", None),
            ("FIFO at the journal", lambda: os.mkfifo(self.data("staged.lst")),
             r"data\\staged\.lst was a FIFO, not a file: removed", None),
            ("link at the journal", lambda: self.link(target, "data/staged.lst"),
             r"data\\staged\.lst was a symbolic link, not a file: removed", None),
            ("folder at the journal", lambda: self.folder("data/staged.lst"),
             r"data\\staged\.lst " + moved.format(r"staged\.lst"), "staged.lst.aside"),
            ("FIFO at the digest cache", lambda: os.mkfifo(self.data("launcher.digests")),
             r"data\\launcher\.digests was a FIFO, not a file: removed", None),
            ("link at the digest cache", lambda: self.link(target, "data/launcher.digests"),
             r"data\\launcher\.digests was a symbolic link, not a file: removed", None),
            ("folder at the digest cache's temporary",
             lambda: self.folder("data/launcher.digests.merovel-new"),
             r"data\\launcher\.digests\.merovel-new " +
             moved.format(r"launcher\.digests\.merovel-new"),
             "launcher.digests.merovel-new.aside"),
            ("folder at a staged name beside a target",
             lambda: self.folder("data.bin.merovel-new"),
             r"data\.bin\.merovel-new was a folder, not a file: moved aside to "
             r".*data\.bin\.merovel-new\.aside", "../data.bin.merovel-new.aside"),
        ]
        for case, plant, line, aside in rows:
            with self.subTest(case=case):
                self.fresh_install()
                outside = snapshot(self.outside)
                plant()
                self.start_within_bound()
                self.assertTrue(self.main_program_ran())
                self.assertEqual(snapshot(self.outside), outside)
                # The object is out of the way at once: this start updated everything.
                for name, data in NEW.items():
                    self.assertEqual(read(self.installed(name)), data, name)
                self.assertEqual(read(self.data("main.htm")), self.manifest)
                if aside is not None:
                    # Nothing the folder held is lost.
                    held = os.path.normpath(os.path.join(self.data(aside), "held.txt"))
                    self.assertEqual(read(held), b"held\n")
                self.assert_nothing_unverified(lambda name: name.endswith("held.txt"))
                self.assertEqual(len(re.findall(line, self.log_text())), 1, self.log_text())

                # The next start with a good server updates what has gone stale since, and
                # finds nothing more to clear.
                write(self.installed("data.bin"), OLD["data.bin"])
                self.start_within_bound()
                self.assertTrue(self.main_program_ran())
                self.assertEqual(read(self.installed("data.bin")), NEW["data.bin"])
                self.assertEqual(snapshot(self.outside), outside)
                self.assertEqual(len(re.findall(line, self.log_text())), 1, self.log_text())
                self.assertNotRegex(self.log_text(), "cannot be taken")

    def test_the_main_program_and_its_targets(self):
        outside_main = os.path.join(self.outside, "qtpdmain.exe")
        rows = [
            # (case, plant, whether the main program starts, what the log says of the start)
            ("link at the main program leading outside, current",
             lambda: self.link(outside_main, "qtpdmain.exe"), False,
             r"main program not started: .*qtpdmain\.exe: a symbolic link leading outside the "
             r"program folder, not followed"),
            ("link at the main program leading outside, stale",
             lambda: self.link(os.path.join(self.outside, "old-main"), "qtpdmain.exe"), True,
             r"main program started: .*qtpdmain\.exe run"),
            ("set-user-ID, set-group-ID and sticky targets",
             lambda: (os.chmod(self.installed("qtpdmain.exe"), 0o6755),
                      os.chmod(self.installed("data.bin"), 0o1644)), True,
             r"main program started: .*qtpdmain\.exe run"),
        ]
        for case, plant, starts, line in rows:
            with self.subTest(case=case):
                self.fresh_install()
                plant()
                outside = snapshot(self.outside)
                for run in range(2):
                    self.start_within_bound()
                    self.assertEqual(self.main_program_ran(), starts)
                    self.assertEqual(snapshot(self.outside), outside)
                    self.assert_nothing_unverified(lambda name: False)
                    self.assertEqual(read(self.installed("data.bin")), NEW["data.bin"])
                    self.assertEqual(read(self.installed("qtpdmain.exe")), NEW["qtpdmain.exe"])
                    for name in NEW:
                        mode = os.stat(self.installed(name)).st_mode
                        self.assertEqual(mode & SPECIAL_BITS, 0, f"{name}: {mode:o}")
                    self.assertEqual(len(re.findall(line, self.log_text())), run + 1,
                                     self.log_text())
                    write(self.installed("data.bin"), OLD["data.bin"])


class OwnNameEntriesTest(PlantedFixture):
    """Manifest entries that name one of the launcher's own files, or a path below one, in any
    spelling: each is skipped, and the files it names stay the launcher's."""

    EVIL = b"a server's file aimed at the launcher's own\n"

    def entries(self, *extra):
        self.serve("files/evil", self.EVIL)
        self.serve("files/good", b"good\n")
        self.serve_manifest([*extra, (md5(b"good\n"), "good.txt", self.url("files/good"))])

    def test_entries_naming_the_launchers_own_files(self):
        paths = [
            "data\\launcher.lock", "Data/LAUNCHER.LOCK", "data\\\\.\\launcher.lock.",
            "data\\launcher.log", "data/launcher.log.1", "data\\main.htm.merovel-new\\x",
            "data/data_tmp.dat/x", "data\\data_unz5.dat", "data\\DATA_TMP.DAT", "data\\staged.lst",
            "data", "data\\main.htm\\x", "data\\launcher.digests", "DATA/Launcher.Digests.",
        ]
        for path in paths:
            with self.subTest(path=path):
                self.fresh_install()
                write(self.data("launcher.lock"), b"")
                lock = os.stat(self.data("launcher.lock")).st_ino
                outside = snapshot(self.outside)
                self.entries((md5(self.EVIL), path, self.url("files/evil")))
                self.start_within_bound()
                self.assertTrue(self.main_program_ran())
                self.assertEqual(snapshot(self.outside), outside)
                self.assertEqual(read(self.installed("good.txt")), b"good\n")
                # The lock file is the one a waiting launcher holds, never replaced.
                self.assertEqual(os.stat(self.data("launcher.lock")).st_ino, lock)
                self.assertEqual(sorted(os.listdir(self.installed("data"))),
                                 ["launcher.digests", "launcher.lock", "launcher.log",
                                  "main.htm"])
                self.assertEqual(sorted(os.listdir(self.install)),
                                 ["data", "data.bin", "good.txt", "merovel-launcher",
                                  "qtpdmain.exe"])
                for root, _, files in os.walk(self.install):
                    for name in files:
                        self.assertNotEqual(read(os.path.join(root, name)), self.EVIL, name)
                self.assertIn("skipped " + path +
                              ": names one of the launcher's own files", self.log_text())

                # A good manifest afterwards downloads, unpacks and stores as ever.
                self.serve("files/new.zip", base.zip_one(os.path.join(self.work, "n.zip"),
                                                         "n", b"new\n"))
                self.serve_manifest([(md5(b"new\n"), "new.txt", self.url("files/new.zip"))])
                self.start_within_bound()
                self.assertTrue(self.main_program_ran())
                self.assertEqual(read(self.installed("new.txt")), b"new\n")
                self.assertEqual(sorted(os.listdir(self.installed("data"))),
                                 ["launcher.digests", "launcher.lock", "launcher.log",
                                  "main.htm"])


if __name__ == "__main__":
    unittest.main()
