"""The whole job against a real nginx on 127.0.0.1: a release published with merovel-release,
an installation holding a launcher built for that server, and what a start does to it."""
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

from e2e import MANIFEST_REQUEST, RECORDER, data_folder, manifest, md5, read, start_launcher, write
from nginx import Nginx
import scripted_server

SOURCE_DIR = os.environ["MEROVEL_SOURCE_DIR"]
BIN = os.environ["MEROVEL_BIN"]
E2E_BIN = os.environ["MEROVEL_E2E_BIN"]
PORT = int(os.environ["MEROVEL_TEST_PORT"])
RELEASE_TOOL = os.path.join(BIN, "merovel-release")

CHECKING = "启动 Merovel....正在检查文件,请等待...."
STAGED_SUFFIX = ".merovel-new"
DONE = "检查结束,启动程序."


def zip_one(path, name, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(name, data)
    return read(path)


class Fixture(unittest.TestCase):
    """A site folder served by nginx on the launcher's port and an installation folder."""

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="merovel-update-")
        os.chmod(self.work, 0o755)
        self.site = os.path.join(self.work, "site")
        self.install = os.path.join(self.work, "install")
        os.makedirs(self.site)
        os.makedirs(self.install)
        shutil.copy2(os.path.join(E2E_BIN, "launcher-loopback"),
                     os.path.join(self.install, "merovel-launcher"))
        self.server = Nginx(self.site, PORT)
        self.server.start()
        self.addCleanup(self.server.stop)
        self.addCleanup(shutil.rmtree, self.work, True)

    def url(self, path):
        return f"http://127.0.0.1:{PORT}/{path}"

    def serve(self, path, data):
        write(os.path.join(self.site, path), data)

    def serve_manifest(self, entries, page=b"<html>release</html>\r\n"):
        text = manifest([" ".join(e).encode() for e in entries], page)
        self.serve("qtpd/main.asp", text)
        return text

    def installed(self, path):
        return os.path.join(self.install, path)

    def start_launcher(self, output=subprocess.PIPE, **kwargs):
        return start_launcher(self.installed("merovel-launcher"), self.work, output=output,
                              **kwargs)

    def start_faults(self):
        """Starts the tests' scripted server (tests/net) for the faults nginx will not stage
        and gives its base URL; it stops when the test ends."""
        faults = subprocess.Popen([sys.executable, os.path.join(SOURCE_DIR, "tests", "net",
                                                                "scripted_server.py")],
                                  stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self.addCleanup(faults.wait)
        self.addCleanup(faults.terminate)
        return f"http://127.0.0.1:{int(faults.stdout.readline())}"

    def run_launcher(self):
        process = self.start_launcher()
        out, err = process.communicate(timeout=300)
        self.assertEqual(process.returncode, 0, err.decode(errors="replace"))
        return err.decode("utf-8", errors="replace")

    def requests(self):
        # nginx writes its log line once the response is sent; give it a moment.
        time.sleep(0.2)
        return self.server.requests()

    def data_folder(self):
        return data_folder(self.install)


class PublishedReleaseTest(Fixture):
    """Releases written by merovel-release publish, plain and packaged."""

    def make_release(self):
        root = os.path.join(self.work, "release")
        files = {
            "qtpdmain.exe": RECORDER,
            "readme.txt": b"Merovel 1.2\n",
            "lib/sub/core.dat": os.urandom(300 * 1024),
            "assets/splash.bmp": bytes(range(256)) * 100,
        }
        for name, data in files.items():
            write(os.path.join(root, name), data)
        os.chmod(os.path.join(root, "qtpdmain.exe"), 0o755)
        return root, files

    def publish(self, root, *extra):
        subprocess.run([RELEASE_TOOL, "publish", "--root", root, "--base-url",
                        self.url("files/1.2"), "--out", self.site, *extra],
                       check=True, capture_output=True)

    def check_installed(self, files):
        for name, data in files.items():
            with self.subTest(file=name):
                self.assertEqual(read(self.installed(name)), data)

    def test_fresh_install_then_nothing_to_do(self):
        for extra in ([], ["--zip"]):
            with self.subTest(publish=extra):
                root, files = self.make_release()
                self.publish(root, *extra)
                shutil.rmtree(self.installed("data"), ignore_errors=True)
                for name in files:
                    if os.path.exists(self.installed(name)):
                        os.remove(self.installed(name))

                err = self.run_launcher()
                self.check_installed(files)
                self.assertEqual(read(self.installed("data/main.htm")),
                                 read(os.path.join(self.site, "qtpd/main.asp")))
                self.assertEqual(self.data_folder(), ["main.htm"])
                self.assertTrue(os.access(self.installed("qtpdmain.exe"), os.X_OK))
                time.sleep(0.3)
                self.assertEqual(read(self.installed("ran-with.txt")), b"run\n")
                self.assertIn("更新文件:lib\\sub\\core.dat ....", err)

                before = len(self.requests())
                err = self.run_launcher()
                self.assertEqual(self.requests()[before:], [MANIFEST_REQUEST])
                self.assertEqual(err.splitlines(), [CHECKING, DONE])
                self.check_installed(files)

    def test_files_in_data_published_as_packages_survive_and_update(self):
        root = os.path.join(self.work, "release")
        files = {
            "data/notes.dat": b"new notes\n",
            "data/Settings.ini": b"[new]\n",
            "sub/notes.dat": b"another file of the same name\n",
            "lib/settings.ini": b"named like a data file but for the case\n",
            "main.htm": b"named like the stored manifest\n",
        }
        for name, data in files.items():
            write(os.path.join(root, name), data)
        self.publish(root, "--zip")
        # No package holds an entry named like a file of the installation's data folder.
        data_names = {"notes.dat", "settings.ini", "main.htm", "data_tmp.dat", "data_unz.dat"}
        served = {}  # local path -> the served package, as the manifest names it
        for line in read(os.path.join(self.site, "qtpd", "main.asp")).decode().split("\r\n"):
            fields = line.split(" ")
            if len(fields) == 3 and fields[2].startswith(self.url("")):
                served[fields[1].replace("\\", "/")] = os.path.join(
                    self.site, fields[2][len(self.url("")):])
        for name in files:
            with zipfile.ZipFile(served[name]) as z:
                with self.subTest(package=name):
                    self.assertNotIn(z.namelist()[0].lower(), data_names)
        write(self.installed("data/notes.dat"), b"old notes\n")
        write(self.installed("data/Settings.ini"), b"[old]\n")
        for run in range(2):
            with self.subTest(run=run):
                before = len(self.requests())
                self.run_launcher()
                for name, data in files.items():
                    self.assertEqual(read(self.installed(name)), data, name)
                self.assertEqual(self.data_folder(), ["Settings.ini", "main.htm", "notes.dat"])
                if run == 1:
                    self.assertEqual(self.requests()[before:], [MANIFEST_REQUEST])

    def test_stale_and_missing_files_are_replaced_and_others_left_alone(self):
        root, files = self.make_release()
        self.publish(root)
        write(self.installed("readme.txt"), b"Merovel 1.1\n")
        write(self.installed("qtpdmain.exe"), RECORDER)
        write(self.installed("notes.txt"), b"the user's own\n")
        self.run_launcher()
        self.check_installed(files)
        self.assertEqual(read(self.installed("notes.txt")), b"the user's own\n")
        check = subprocess.run([RELEASE_TOOL, "check", "--root", self.install,
                                os.path.join(self.site, "qtpd/main.asp")],
                               capture_output=True, check=True, text=True)
        self.assertEqual(sorted(check.stdout.splitlines()),
                         sorted("current\t" + n.replace("/", "\\") for n in files))


class LiveSiteTest(PublishedReleaseTest):
    """Publishing over a site that clients are using, and checking what it serves."""

    def release(self, files):
        root = os.path.join(self.work, "release")
        shutil.rmtree(root, ignore_errors=True)
        for name, data in files.items():
            mode = None
            if isinstance(data, tuple):
                data, mode = data
            write(os.path.join(root, name), data)
            if mode is not None:
                os.chmod(os.path.join(root, name), mode)
        return root

    def test_client_holding_the_old_manifest_installs_the_old_files(self):
        old = {"readme.txt": b"Merovel 1.2\n", "lib/core.dat": os.urandom(200 * 1024),
               "tool": (b"#!/bin/sh\necho 1.2\n", 0o755)}
        self.publish(self.release(old))
        held = read(os.path.join(self.site, "qtpd/main.asp"))
        new = {"readme.txt": b"Merovel 1.3\n", "lib/core.dat": os.urandom(200 * 1024),
               "tool": (b"#!/bin/sh\necho 1.3\n", 0o755)}
        self.publish(self.release(new))
        self.assertNotEqual(read(os.path.join(self.site, "qtpd/main.asp")), held)
        # A client that fetched the manifest just before the new one went live.
        self.serve("qtpd/main.asp", held)
        self.run_launcher()
        self.check_installed({k: v[0] if isinstance(v, tuple) else v for k, v in old.items()})

    def test_executable_file_installs_executable(self):
        files = {"bin/tool.sh": (b"#!/bin/sh\necho from the tool\n", 0o755),
                 "notes.txt": (b"plain\n", 0o644)}
        self.publish(self.release(files))
        self.run_launcher()
        self.check_installed({k: v[0] for k, v in files.items()})
        self.assertEqual(os.stat(self.installed("bin/tool.sh")).st_mode & 0o777, 0o755)
        self.assertEqual(os.stat(self.installed("notes.txt")).st_mode & 0o111, 0)
        ran = subprocess.run([self.installed("bin/tool.sh")], capture_output=True, check=True)
        self.assertEqual(ran.stdout, b"from the tool\n")

    def test_verify_reports_the_one_corrupted_file(self):
        files = {"readme.txt": b"Merovel 1.2\n", "lib/core.dat": os.urandom(100 * 1024),
                 "tool": (b"#!/bin/sh\n", 0o755)}
        self.publish(self.release(files), "--zip-file", "readme.txt")
        good = subprocess.run([RELEASE_TOOL, "verify", self.url("qtpd/main.asp")],
                              capture_output=True, text=True)
        self.assertEqual(good.returncode, 0, good.stderr)
        self.assertEqual(good.stdout, "3 file(s) checked, 0 bad\n")
        log = os.path.join(self.server.state, "access.log")
        with open(log) as f:
            agents = {line.rstrip().rsplit('"', 2)[-2] for line in f}
        self.assertEqual(agents, {"rore"})

        served = {e[1]: e[2] for e in (line.split(" ") for line in
                  read(os.path.join(self.site, "qtpd/main.asp")).decode().splitlines()
                  if line.count(" ") == 2 and "http" in line)}
        core = os.path.join(self.site, served["lib\\core.dat"].split("/", 3)[3])
        data = bytearray(read(core))
        data[5000] ^= 0xFF
        write(core, bytes(data))
        for address in (self.url("qtpd/main.asp"), f"http://127.0.0.1:{PORT}/"):
            with self.subTest(url=address):
                bad = subprocess.run([RELEASE_TOOL, "verify", address], capture_output=True,
                                     text=True)
                self.assertEqual(bad.returncode, 1, bad.stderr)
                lines = bad.stdout.splitlines()
                self.assertEqual(len(lines), 2, lines)
                self.assertTrue(lines[0].startswith("mismatch\tlib\\core.dat\t"), lines[0])
                self.assertIn(md5(bytes(data)), lines[0])
                self.assertEqual(lines[1], "3 file(s) checked, 1 bad")


class ManifestCasesTest(Fixture):
    """Hand-written manifests for the cases a publisher's tool would never write."""

    def test_entry_cases(self):
        content = b"payload\n"
        archive = zip_one(os.path.join(self.work, "pkg.zip"), "payload.bin", content)
        self.serve("pkg/a.zip", archive)
        self.serve("pkg/get.k7v", archive)
        self.serve("pkg/A.ZIP", archive)
        self.serve("plain/payload", content)
        entries = [
            # (digest, local path, url)
            (md5(content), "zipped.bin", self.url("pkg/a.zip")),
            (md5(content), "k7v\\unpacked.bin", self.url("pkg/get.k7v")),
            (md5(archive), "capital.zip", self.url("pkg/A.ZIP")),
            (md5(content).upper(), "upper.bin", self.url("plain/payload")),
            (md5(archive), "archive-digest.bin", self.url("pkg/a.zip")),
            (md5(content), "..\\escape.bin", self.url("plain/payload")),
            (md5(content), "deep\\..\\..\\escape2.bin", self.url("plain/payload")),
            (md5(content), "one\\two\\deep.bin", self.url("plain/payload")),
            (md5(content), "fwd/slash/file.bin", self.url("plain/payload")),
            (md5(content), "twice.bin", self.url("plain/payload?first")),
            (md5(content), "twice.bin", self.url("plain/payload?second")),
        ]
        self.serve_manifest([e for e in entries])
        for run in range(2):
            with self.subTest(run=run):
                self.run_launcher()
                expected = {
                    "zipped.bin": content,
                    "k7v/unpacked.bin": content,
                    "capital.zip": archive,
                    "one/two/deep.bin": content,
                    "fwd/slash/file.bin": content,
                    "twice.bin": content,
                }
                for name, data in expected.items():
                    with self.subTest(file=name):
                        self.assertEqual(read(self.installed(name)), data)
                for name in ("upper.bin", "archive-digest.bin"):
                    self.assertFalse(os.path.exists(self.installed(name)), name)
                self.assertFalse(os.path.exists(os.path.join(self.work, "escape.bin")))
                self.assertFalse(os.path.exists(os.path.join(self.work, "escape2.bin")))
                self.assertFalse(os.path.exists(self.installed("deep")))
                self.assertEqual(self.data_folder(), ["main.htm"])
        log = self.requests()
        # The upper-case digest and the archive's digest never match: fetched on every start.
        self.assertEqual(log.count("GET /plain/payload HTTP/1.1"), 2 + 2)
        # The later of two entries for one file decides: the earlier is never fetched.
        self.assertEqual(log.count("GET /plain/payload?first HTTP/1.1"), 0)
        self.assertEqual(log.count("GET /pkg/a.zip HTTP/1.1"), 1 + 2)
        self.assertEqual(log.count("GET /plain/payload?second HTTP/1.1"), 1)
        self.assertEqual(log.count(MANIFEST_REQUEST), 2)

    def test_archive_entry_named_like_the_stored_manifest(self):
        # The first entry unpacks over data/main.htm; the main program must still find the
        # manifest the server sent.
        content = b"not a manifest\n"
        self.serve("pkg/evil.zip", zip_one(os.path.join(self.work, "evil.zip"), "main.htm",
                                           content))
        text = self.serve_manifest([(md5(content), "installed.txt", self.url("pkg/evil.zip"))])
        self.run_launcher()
        self.assertEqual(read(self.installed("installed.txt")), content)
        self.assertEqual(read(self.installed("data/main.htm")), text)
        self.assertEqual(self.data_folder(), ["main.htm"])

    def test_failing_downloads_do_not_stop_the_walk(self):
        # A server of the tests' own for the failures nginx will not stage: a connection
        # dropped part-way through the body and an error status.
        faults_url = self.start_faults()
        whole = scripted_server.pattern(100000)
        good = b"good\n"
        self.serve("files/good", good)
        self.serve_manifest([
            (md5(b"x"), "missing1.bin", self.url("files/none1")),
            (md5(b"y"), "missing2.bin", self.url("files/none2")),
            (md5(whole), "dropped.bin", f"{faults_url}/drop/100000?after=40000"),
            (md5(whole), "error.bin", f"{faults_url}/status/500"),
            (md5(b"z"), "refused.bin", "http://127.0.0.1:9/refused"),
            (md5(good), "good.bin", self.url("files/good")),
        ])
        self.run_launcher()
        self.assertEqual(read(self.installed("good.bin")), good)
        for name in ("missing1.bin", "missing2.bin", "dropped.bin", "error.bin", "refused.bin"):
            self.assertFalse(os.path.exists(self.installed(name)), name)
        self.assertEqual(self.data_folder(), ["main.htm"])

    def test_rejected_or_missing_response_leaves_the_old_manifest(self):
        old = b"old manifest\r\n[HTML_END]\r\n[FILE_LIST_BEGIN]\r\n"
        listed = b"listed\n"
        self.serve("files/listed", listed)
        entry = (md5(listed), "listed.bin", self.url("files/listed"))
        cases = [
            ("marker first", b"[HTML_END]" + manifest([" ".join(entry).encode()])),
            ("no marker", b"<html>maintenance</html>\r\n[FILE_LIST_BEGIN]\r\n" +
             " ".join(entry).encode() + b"\r\n"),
            ("empty", b""),
            ("server down", None),
        ]
        for name, response in cases:
            with self.subTest(case=name):
                write(self.installed("data/main.htm"), old)
                if response is None:
                    self.server.stop()
                else:
                    self.serve("qtpd/main.asp", response)
                self.run_launcher()
                self.assertEqual(read(self.installed("data/main.htm")), old)
                self.assertFalse(os.path.exists(self.installed("listed.bin")))

    def test_single_byte_before_the_marker_is_enough(self):
        listed = b"listed\n"
        self.serve("files/listed", listed)
        text = self.serve_manifest([(md5(listed), "listed.bin", self.url("files/listed"))],
                                   page=b"x")
        self.run_launcher()
        self.assertEqual(read(self.installed("data/main.htm")), text)
        self.assertEqual(read(self.installed("listed.bin")), listed)


class ReliabilityTest(Fixture):
    """Failures of one entry leave the others updating and nothing wrong installed; the next
    start repairs what is left."""

    def test_blocked_targets_do_not_stop_the_others(self):
        good = b"good\n"
        new = b"new content\n"
        self.serve("files/good", good)
        self.serve("files/new", new)
        # A file where a folder must be: the target's folder cannot be created.
        write(self.installed("blocker"), b"a file, not a folder")
        # A read-only folder: its file cannot be replaced (a read-only bind mount, since
        # permission bits do not stop root).
        write(self.installed("locked/target.txt"), b"old\n")
        locked = self.installed("locked")
        subprocess.run(["mount", "--bind", locked, locked], check=True)
        self.addCleanup(subprocess.run, ["umount", locked], capture_output=True)
        subprocess.run(["mount", "-o", "remount,ro,bind", locked], check=True)
        self.serve_manifest([
            (md5(new), "blocker\\inside.txt", self.url("files/new")),
            (md5(new), "locked\\target.txt", self.url("files/new")),
            (md5(b"404"), "gone.txt", self.url("files/none")),
            (md5(good), "good.txt", self.url("files/good")),
        ])
        self.run_launcher()
        self.assertEqual(read(self.installed("good.txt")), good)
        self.assertEqual(read(self.installed("locked/target.txt")), b"old\n")
        self.assertEqual(read(self.installed("blocker")), b"a file, not a folder")
        self.assertEqual(self.data_folder(), ["main.htm"])

        # The obstacles go; the next start repairs the rest.
        subprocess.run(["umount", locked], check=True)
        os.remove(self.installed("blocker"))
        self.run_launcher()
        self.assertEqual(read(self.installed("blocker/inside.txt")), new)
        self.assertEqual(read(self.installed("locked/target.txt")), new)

    def test_full_disk(self):
        # The installation on a small file system of its own: room for the launcher and the
        # small files, not for the large one.
        small = os.path.join(self.work, "small")
        os.makedirs(small)
        launcher_size = os.path.getsize(self.installed("merovel-launcher"))
        size_kib = launcher_size // 1024 + 1024
        subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size_kib}k", "tmpfs", small],
                       check=True)
        self.addCleanup(subprocess.run, ["umount", "-l", small])
        shutil.copy2(self.installed("merovel-launcher"), small)
        big = os.urandom(4 * 1024 * 1024)
        little = b"little\n"
        self.serve("files/big", big)
        self.serve("files/little", little)
        write(os.path.join(small, "big.bin"), b"old big\n")
        self.serve_manifest([
            (md5(big), "big.bin", self.url("files/big")),
            (md5(little), "little.bin", self.url("files/little")),
        ])
        self.install = small
        self.run_launcher()
        self.assertEqual(read(os.path.join(small, "big.bin")), b"old big\n")
        self.assertEqual(read(os.path.join(small, "little.bin")), little)
        self.assertEqual(self.data_folder(), ["main.htm"])

    def staged_files(self):
        return sorted(os.path.relpath(os.path.join(root, name), self.install)
                      for root, _, files in os.walk(self.install)
                      for name in files if name.endswith(STAGED_SUFFIX))

    def test_killed_at_random_moments_never_leaves_a_torn_file(self):
        names = [f"large{i}.bin" for i in range(3)]
        old = {n: os.urandom(1024) for n in names}
        new = {n: os.urandom(24 * 1024 * 1024) for n in names}
        for n in names:
            self.serve(f"files/{n}", new[n])
            write(self.installed(n), old[n])
        self.serve_manifest([(md5(new[n]), n, self.url(f"files/{n}")) for n in names])
        # How long a whole pass takes here, so that the kills fall anywhere in one, the commit
        # included.
        started = time.monotonic()
        self.run_launcher()
        whole = time.monotonic() - started
        rng = random.Random(20261216)
        seen = set()
        for attempt in range(12):
            before = {n for n in names if read(self.installed(n)) == new[n]}
            if before == set(names):
                # All done by an earlier attempt: old files again, so that this one has work.
                for n in names:
                    write(self.installed(n), old[n])
                before = set()
            # Nobody reads the progress texts while the test waits: they must not fill a pipe.
            process = self.start_launcher(output=subprocess.DEVNULL)
            if attempt % 3 == 2:
                # Right as the last file is staged: in the barrier or the renames.
                last = self.installed(names[-1] + STAGED_SUFFIX)
                deadline = time.monotonic() + 120
                while (not os.path.exists(last) and process.poll() is None
                       and time.monotonic() < deadline):
                    time.sleep(0.001)
            else:
                time.sleep(rng.uniform(0.05, whole))
            process.send_signal(signal.SIGKILL)
            process.communicate()
            now = {n for n in names if read(self.installed(n)) == new[n]}
            for n in names:
                with self.subTest(attempt=attempt, file=n):
                    self.assertIn(read(self.installed(n)), (old[n], new[n]))
                    # A staged file is never partial: it is renamed into place whole, and
                    # only after its digest matched.
                    staged = self.installed(n + STAGED_SUFFIX)
                    if os.path.exists(staged):
                        self.assertEqual(read(staged), new[n])
            # Nothing is replaced before every file of the pass is staged: a kill in the
            # commit leaves each target still old with its whole new file beside it.
            if now - before:
                seen.add("in the commit" if now != set(names) else "after the commit")
                for n in set(names) - now:
                    with self.subTest(attempt=attempt, file=n):
                        self.assertEqual(read(self.installed(n + STAGED_SUFFIX)), new[n])
            else:
                seen.add("before the commit")
        self.assertIn("before the commit", seen)
        self.run_launcher()
        for n in names:
            self.assertEqual(read(self.installed(n)), new[n])
        self.assertEqual(self.staged_files(), [])
        self.assertEqual(self.data_folder(), ["main.htm"])

    def test_leftovers_of_a_dead_pass_are_removed_and_nothing_else(self):
        content = b"content\n"
        self.serve("files/content", content)
        write(self.installed("current.bin"), content)
        self.serve_manifest([(md5(content), "current.bin", self.url("files/content"))])
        # The launcher names its folder with backslashes; a journal may use either form.
        folder = self.install + os.sep
        back = folder.replace("/", "\\")
        outside = os.path.join(self.work, "outside.bin" + STAGED_SUFFIX)
        planted = {
            "sub/left.bin" + STAGED_SUFFIX: (back + "sub\\left.bin" + STAGED_SUFFIX, False),
            "left2.bin" + STAGED_SUFFIX: (folder + "left2.bin" + STAGED_SUFFIX, False),
            "program.dat": (folder + "program.dat", True),
            "../outside.bin" + STAGED_SUFFIX: (outside, True),
            "../outside2.bin" + STAGED_SUFFIX:
                (folder + "../outside2.bin" + STAGED_SUFFIX, True),
        }
        for name in planted:
            write(os.path.normpath(self.installed(name)), b"planted")
        write(self.installed("data/staged.lst"),
              "\n".join(line for line, _ in planted.values()) + "\n")
        self.run_launcher()
        for name, (_, stays) in planted.items():
            with self.subTest(file=name):
                self.assertEqual(os.path.exists(os.path.normpath(self.installed(name))), stays)
        self.assertEqual(self.data_folder(), ["main.htm"])

    def test_a_completed_pass_leaves_nothing_staged(self):
        # Updated files, a failed one and a file listed twice: every staged file is gone at the
        # end, the journal with them.
        one, two, wrong = b"one\n", b"two\n", b"wrong\n"
        self.serve("files/one", one)
        self.serve("files/two", two)
        self.serve("files/wrong", wrong)
        write(self.installed("one.bin"), b"old one\n")
        self.serve_manifest([
            (md5(one), "one.bin", self.url("files/one")),
            (md5(two), "sub\\two.bin", self.url("files/two")),
            (md5(one), "wrong.bin", self.url("files/wrong")),
            (md5(two), "sub/two.bin", self.url("files/two?again")),
            (md5(one), "named.bin" + STAGED_SUFFIX, self.url("files/one")),
        ])
        err = self.run_launcher()
        self.assertEqual(read(self.installed("one.bin")), one)
        self.assertEqual(read(self.installed("sub/two.bin")), two)
        self.assertFalse(os.path.exists(self.installed("wrong.bin")))
        self.assertEqual(self.staged_files(), [])
        self.assertEqual(self.data_folder(), ["main.htm"])
        # The second spelling of sub/two.bin decides: the first is passed over, never fetched,
        # and has no status text of its own.
        self.assertIn("GET /files/two?again HTTP/1.1", self.requests())
        self.assertNotIn("GET /files/two HTTP/1.1", self.requests())
        self.assertEqual([line for line in err.splitlines() if line.startswith("更新文件")],
                         ["更新文件:one.bin ....", "更新文件:wrong.bin ....",
                          "更新文件:sub/two.bin ...."])


STAMP = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d ")


class LogTest(Fixture):
    """data/launcher.log: one line per event with its reason, bounded, and never in the way."""

    def log_lines(self, name="launcher.log"):
        lines = read(self.installed(os.path.join("data", name))).decode().splitlines()
        for line in lines:
            self.assertRegex(line, STAMP)
        return [STAMP.sub("", line) for line in lines]

    def test_each_outcome_leaves_one_line_with_its_reason(self):
        faults_url = self.start_faults()
        current, new, wrong = b"current\n", b"new\n", b"not what the manifest says\n"
        whole = scripted_server.pattern(100000)
        write(self.installed("current.txt"), current)
        write(self.installed("locked/target.txt"), b"old\n")
        locked = self.installed("locked")
        subprocess.run(["mount", "--bind", locked, locked], check=True)
        self.addCleanup(subprocess.run, ["umount", locked], capture_output=True)
        subprocess.run(["mount", "-o", "remount,ro,bind", locked], check=True)
        write(self.installed("qtpdmain.exe"), RECORDER)
        os.chmod(self.installed("qtpdmain.exe"), 0o755)
        self.serve("files/new", new)
        self.serve("files/wrong", wrong)
        self.serve_manifest([
            (md5(current), "current.txt", self.url("files/current")),
            (md5(new), "sub\\new.txt", self.url("files/new")),
            (md5(new), "gone.txt", self.url("files/none")),
            (md5(new), "wrong.txt", self.url("files/wrong")),
            (md5(new), "locked\\target.txt", self.url("files/new")),
            (md5(whole), "dropped.bin", f"{faults_url}/drop/100000?after=40000"),
            (md5(new), "..\\outside.txt", self.url("files/new")),
        ])

        err = self.run_launcher()

        self.assertEqual(read(self.installed("sub/new.txt")), new)
        self.assertEqual(read(self.installed("locked/target.txt")), b"old\n")
        # The window's texts stay the pass's own: no reason, no log line on the console.
        self.assertEqual(err.splitlines()[0], CHECKING)
        self.assertEqual(err.splitlines()[-1], DONE)
        self.assertNotIn("HTTP", err)
        lines = self.log_lines()
        expected = [
            rf"start: launcher \d+(\.\d+)+, update host 127\.0\.0\.1:{PORT}, scheme http",
            rf"manifest {re.escape(self.url('qtpd/main.asp?flag=u&Ver=201'))}: "
            r"HTTP 200, \d+ bytes, accepted",
            r"current current\.txt",
            r"failed gone\.txt: HTTP 404",
            rf"failed wrong\.txt: digest expected {md5(new)}, got {md5(wrong)}",
            r"failed locked\\target\.txt: cannot replace: Read-only file system",
            r"failed dropped\.bin: connection error: .+ \(after 40000 bytes\)",
            r"skipped \.\.\\outside\.txt: two-dot path",
            # The commit after the walk logs what it installed.
            r"updated sub\\new\.txt: 4 bytes in \d+\.\d\d s",
            # Then how the files were compared: the first start reads each one there is.
            r"verification: full \(no digest cache\), 2 files read",
            r"totals: 7 entries, 1 current, 1 updated \(4 bytes\), 4 failed, 1 skipped, "
            r"0 lines passed over; \d+\.\d\d s",
            rf"main program started: {re.escape(self.installed('qtpdmain.exe'))} run",
        ]
        self.assertEqual(len(lines), len(expected), "\n".join(lines))
        for line, pattern in zip(lines, expected):
            self.assertRegex(line, "^" + pattern + "$")

        # The next start adds its own lines after these; the log is never read.
        self.server.stop()
        os.remove(self.installed("qtpdmain.exe"))
        self.run_launcher()
        more = self.log_lines()
        self.assertEqual(more[:len(lines)], lines)
        self.assertRegex(more[len(lines) + 1],
                         r"^manifest .*: no response, not used: connection error: .+$")
        self.assertRegex(more[-1], r"^main program not started: .*qtpdmain\.exe: missing$")

    def test_many_passes_keep_the_log_within_its_bound(self):
        # Many current entries with long names make each pass write a lot of lines.
        names = [f"folder\\{'n' * 120}{i:04d}.txt" for i in range(2500)]
        entries = []
        for name in names:
            write(self.installed(name.replace("\\", "/")), b"x")
            entries.append((md5(b"x"), name, self.url("files/none")))
        self.serve_manifest(entries)
        limit = 1024 * 1024
        for run in range(5):
            self.run_launcher()
            with self.subTest(run=run):
                self.assertLessEqual(os.path.getsize(self.installed("data/launcher.log")), limit)
        self.assertLessEqual(os.path.getsize(self.installed("data/launcher.log.1")), limit)
        self.assertGreater(os.path.getsize(self.installed("data/launcher.log.1")), limit // 2)
        self.assertEqual(sorted(os.listdir(self.installed("data"))),
                         ["launcher.digests", "launcher.lock", "launcher.log", "launcher.log.1",
                          "main.htm"])
        # Whole lines on both sides of the seam (log_lines checks each one's stamp), and the
        # newest pass at the end.
        self.assertRegex(self.log_lines()[-2], r"^totals: 2500 entries, 2500 current, ")
        self.assertGreater(len(self.log_lines("launcher.log.1")), 1000)

    def test_unwritable_log_changes_nothing_else(self):
        new = b"new\n"
        self.serve("files/new", new)
        self.serve("files/wrong", b"wrong\n")
        self.serve_manifest([
            (md5(new), "new.txt", self.url("files/new")),
            (md5(new), "wrong.txt", self.url("files/wrong")),
        ])
        # The log a file that cannot be written: a read-only bind mount, since permission bits
        # do not stop root. (Anything but a file in its place is cleared: see
        # test_planted_objects.py.)
        log = self.installed("data/launcher.log")
        write(log, b"")
        subprocess.run(["mount", "--bind", log, log], check=True)
        self.addCleanup(subprocess.run, ["umount", log], capture_output=True)
        subprocess.run(["mount", "-o", "remount,ro,bind", log], check=True)
        blocked = self.run_launcher()
        self.assertEqual(read(self.installed("new.txt")), new)
        self.assertFalse(os.path.exists(self.installed("wrong.txt")))
        self.assertEqual(read(log), b"")
        self.assertEqual(self.data_folder(), ["main.htm"])

        # The same start with a log that can be written shows exactly the same.
        os.remove(self.installed("new.txt"))
        subprocess.run(["umount", log], check=True)
        self.assertEqual(self.run_launcher(), blocked)
        self.assertEqual(read(self.installed("new.txt")), new)
        self.assertEqual(len(self.log_lines()), 7)


class DigestCacheTest(Fixture):
    """data/launcher.digests: the start after a killed pass reads every file, the one after it
    none, and the window shows the same for both."""

    def verification(self):
        lines = read(self.installed("data/launcher.log")).decode().splitlines()
        return [STAMP.sub("", line) for line in lines if " verification: " in line][-1]

    def test_a_killed_pass_is_followed_by_a_full_verification(self):
        files = {f"f{i:02d}.bin": os.urandom(100000) for i in range(20)}
        for name, data in files.items():
            write(self.installed(name), data)
            self.serve(f"files/{name}", data)
        write(self.installed("qtpdmain.exe"), RECORDER)
        os.chmod(self.installed("qtpdmain.exe"), 0o755)
        entries = [(md5(data), name, self.url(f"files/{name}")) for name, data in files.items()]
        slow = scripted_server.pattern(100000)
        self.serve_manifest(entries + [
            (md5(slow), "slow.bin", f"{self.start_faults()}/trickle/100000?ms=50")])
        # Every file's times clearly older than the passes from here on.
        time.sleep(2.1)
        mark = self.installed("data/launcher.digests.merovel-new")
        process = self.start_launcher(output=subprocess.DEVNULL)
        # The pass has begun its walk once its mark stands; the slow download holds it there.
        deadline = time.monotonic() + 60
        while not os.path.exists(mark) and time.monotonic() < deadline:
            time.sleep(0.01)
        process.send_signal(signal.SIGKILL)
        process.communicate()
        self.assertTrue(os.path.exists(mark))

        self.serve_manifest(entries)
        after_kill = self.run_launcher()
        self.assertEqual(self.verification(),
                         "verification: full (the last pass did not end normally), 20 files read")
        self.assertFalse(os.path.exists(mark))
        self.assertTrue(os.path.exists(self.installed("ran-with.txt")))
        os.remove(self.installed("ran-with.txt"))

        nothing_changed = self.run_launcher()
        self.assertEqual(self.verification(), "verification: from the digest cache, 0 files read")
        self.assertEqual(nothing_changed, after_kill)
        self.assertTrue(os.path.exists(self.installed("ran-with.txt")))
        for name, data in files.items():
            self.assertEqual(read(self.installed(name)), data)


if __name__ == "__main__":
    unittest.main()
