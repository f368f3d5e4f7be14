"""A launcher against a hostile update server of the tests' own on 127.0.0.1: manifests and
downloads that never end, crawl, claim huge sizes, or carry lines and archives made to reach
outside the program folder. The launcher under test has small transfer limits compiled in
(see tests/e2e/CMakeLists.txt), so that each limit is reached in seconds."""
import contextlib
import glob
import hashlib
import io
import os
import random
import re
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse
import zipfile

from e2e import RECORDER, console_env, data_folder, manifest, md5, read, write
from scripted_server import pattern

SOURCE_DIR = os.environ["MEROVEL_SOURCE_DIR"]
E2E_BIN = os.environ["MEROVEL_E2E_BIN"]
PORT = int(os.environ["MEROVEL_TEST_PORT"])
SERVER = os.path.join(SOURCE_DIR, "tests", "net", "scripted_server.py")
RELEASE_TOOL = os.path.join(os.environ["MEROVEL_BIN"], "merovel-release")
PUBLISHER_KEY = os.path.join(SOURCE_DIR, "tests", "e2e", "keys", "a.key")

# As compiled into launcher-hostile.
TEXT_DEADLINE_S = 4
RATE_WINDOW_S = 3
RESERVE = 1 << 20
PASS_STALL_S = 2
# The manifest's connect time-out, as every launcher has it.
MANIFEST_CONNECT_S = 5
# What a start may take beyond the limit that bounds it: starting, the other entries, a slow
# machine or the sanitizers.
SLACK_S = 5
# The documented manifest limit, and what memory may reach on top of the launcher's own.
MANIFEST_LIMIT = 32 << 20
MEMORY_BOUND_KIB = (3 * MANIFEST_LIMIT + (48 << 20)) // 1024
# AddressSanitizer keeps freed blocks in its quarantine and adds shadow memory, so the growing
# text's earlier buffers stay resident there; the bound still catches an unbounded manifest.
if os.environ.get("MEROVEL_SANITIZE", "OFF").upper() in ("ON", "1", "TRUE", "YES"):
    MEMORY_BOUND_KIB *= 2


def archive(name, data, mode=0o100644):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
        info = zipfile.ZipInfo(name, (2021, 5, 4, 12, 0, 0))
        info.create_system = 3
        info.external_attr = mode << 16
        info.compress_type = zipfile.ZIP_DEFLATED
        z.writestr(info, data)
    return buffer.getvalue()


def free_space(path):
    vfs = os.statvfs(path)
    return vfs.f_bavail * vfs.f_frsize


class HostileFixture(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="merovel-hostile-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.site = os.path.join(self.work, "site")
        self.install = os.path.join(self.work, "install")
        os.makedirs(self.site)
        os.makedirs(self.install)
        shutil.copy2(os.path.join(E2E_BIN, "launcher-hostile"),
                     os.path.join(self.install, "merovel-launcher"))

    def serve(self, manifest_route=None, options=(), routes=()):
        args = [sys.executable, SERVER, "--port", str(PORT), "--site", self.site, *options]
        if manifest_route:
            args += ["--manifest", manifest_route]
        for path, route in routes:
            args += ["--route", f"{path}={route}"]
        server = subprocess.Popen(args, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self.addCleanup(server.stdout.close)
        self.addCleanup(server.wait)
        self.addCleanup(server.terminate)
        self.assertEqual(int(server.stdout.readline()), PORT)
        return server

    def url(self, path):
        return f"http://127.0.0.1:{PORT}/{path}"

    def serve_manifest(self, lines):
        write(os.path.join(self.site, "qtpd", "main.asp"),
              manifest(lines, page=b"<html>hostile</html>\r\n"))

    def run_launcher(self, install=None, timeout=120):
        """Runs a start under /usr/bin/time; its standard error and peak memory in KiB."""
        install = install or self.install
        peak = os.path.join(self.work, "peak")
        started = time.monotonic()
        process = subprocess.run(
            ["/usr/bin/time", "-f", "%M", "-o", peak,
             os.path.join(install, "merovel-launcher")],
            cwd=self.work, env=console_env(), stdin=subprocess.DEVNULL, capture_output=True,
            timeout=timeout)
        self.elapsed = time.monotonic() - started
        self.assertEqual(process.returncode, 0, process.stderr.decode(errors="replace"))
        return process.stderr, int(read(peak).split()[-1])

    def tmpfs(self, mib):
        """A file system of its own at work/small, `mib` MiB beyond the launcher's size, gone
        with the test."""
        small = os.path.join(self.work, "small")
        os.makedirs(small)
        size_kib = os.path.getsize(os.path.join(self.install, "merovel-launcher")) // 1024
        subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size_kib + mib * 1024}k", "tmpfs",
                        small], check=True)
        self.addCleanup(subprocess.run, ["umount", "-l", small])
        return small

    @contextlib.contextmanager
    def sampled(self, measure):
        """Runs the block while a thread samples `measure()` every 2 ms; yields a list that
        holds the lowest and the highest sample once the block ends. A sample that raises
        OSError (a file gone between a walk and its size) is passed over."""
        extremes = []
        done = threading.Event()

        def watch():
            while not done.is_set():
                try:
                    value = measure()
                except OSError:
                    value = None
                if value is not None:
                    extremes[:] = ([value, value] if not extremes else
                                   [min(extremes[0], value), max(extremes[1], value)])
                time.sleep(0.002)

        watcher = threading.Thread(target=watch)
        watcher.start()
        try:
            yield extremes
        finally:
            done.set()
            watcher.join()

    def data_folder(self, install=None):
        return data_folder(install or self.install)

    def outside(self, install):
        """Every file outside the program folder, with its content."""
        state = {}
        for root, dirs, files in os.walk(self.work):
            dirs[:] = [d for d in dirs if os.path.join(root, d) != install]
            for name in files:
                if root != self.work or name != "peak":  # run_launcher's own
                    state[os.path.join(root, name)] = read(os.path.join(root, name))
        return state

    def bounded_start(self, bound_s, entries=(), manifest_route=None, unreachable=False,
                      install=None, log=None, launcher=None):
        """One start against a hostile server, then one against a good one, judged as every
        row of a hostile family is: the start ends within `bound_s` (and the limits' slack),
        the main program starts, nothing outside the program folder changes, no file is
        installed that was not verified, and the next start with a good server updates
        everything. `entries` are (local path, hostile URL path or None[, digest]) in list
        order; None serves the good file, and each is listed with `digest`, or its good
        content's, for the hostile start (always the good one's for the next). A hostile
        `manifest_route` answers the manifest itself; `unreachable` drops the packets of every
        connection to the server instead. `log` must show in the hostile start's log. Another
        `launcher` of the e2e build may stand in for launcher-hostile."""
        install = install or self.install
        if launcher:
            shutil.copy2(os.path.join(E2E_BIN, launcher),
                         os.path.join(install, "merovel-launcher"))
        write(os.path.join(install, "qtpdmain.exe"), RECORDER)
        os.chmod(os.path.join(install, "qtpdmain.exe"), 0o755)
        names = [entry[0] for entry in entries] or ["a.bin"]
        good = {name: f"good {name}\n".encode() * 100 for name in names}
        for name in names:
            write(os.path.join(self.site, "files", name), good[name])
            write(os.path.join(install, name), b"old " + name.encode())
        self.serve_manifest([f"{(rest or [md5(good[name])])[0]} {name} "
                             f"{self.url(path or 'files/' + name)}".encode()
                             for name, path, *rest in entries])
        before = self.outside(install)
        if unreachable:
            hostile = self.drop_connections()
        else:
            hostile = self.serve(manifest_route)
        self.run_launcher(install=install, timeout=bound_s + 60)
        self.assertLess(self.elapsed, bound_s + SLACK_S)
        self.assertEqual(read(os.path.join(install, "ran-with.txt")), b"run\n")
        os.remove(os.path.join(install, "ran-with.txt"))
        self.assertEqual(self.outside(install), before)
        verified = set()
        for name, path, *_ in entries:
            if path is not None:
                break
            verified.add(name)
        for name in names:
            with self.subTest(file=name):
                self.assertEqual(read(os.path.join(install, name)),
                                 good[name] if name in verified else b"old " + name.encode())
        self.assertIn(self.data_folder(install), ([], ["main.htm"]))
        if log:
            with open(os.path.join(install, "data", "launcher.log"), encoding="utf-8") as f:
                self.assertRegex(f.read(), log)

        hostile.terminate()
        hostile.wait()
        self.serve_manifest([f"{md5(good[name])} {name} {self.url('files/' + name)}".encode()
                             for name in names])
        self.serve()
        self.run_launcher(install=install)
        for name in names:
            self.assertEqual(read(os.path.join(install, name)), good[name])
        self.assertEqual(self.data_folder(install), ["main.htm"])

    def drop_connections(self):
        """Makes the server's port drop every new connection's packets, as a firewall or a
        dead host does: a listener whose accept queue is full, so the kernel ignores further
        handshakes. Ends, as a server does, by terminate() and wait() on what it returns."""
        listener = socket.socket()
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", PORT))
        listener.listen(0)
        self.addCleanup(listener.close)
        fillers = []
        for _ in range(2):
            filler = socket.socket()
            filler.setblocking(False)
            filler.connect_ex(("127.0.0.1", PORT))
            self.addCleanup(filler.close)
            fillers.append(filler)
        time.sleep(0.2)

        class Sockets:
            @staticmethod
            def terminate():
                for sock in [listener] + fillers:
                    sock.close()

            @staticmethod
            def wait():
                pass

        return Sockets


class HostileServerTest(HostileFixture):
    def test_slow_heads_silences_and_dropped_packets_never_hold_a_start(self):
        mute = [(f"m{i}.bin", f"mute/100?n={i}") for i in range(16)]
        rows = [
            ("manifest head a line a second",
             dict(bound_s=TEXT_DEADLINE_S, manifest_route="/slowhead?ms=1000")),
            ("manifest interim answers without end",
             dict(bound_s=TEXT_DEADLINE_S, manifest_route="/continue?ms=300")),
            # With the documented limits, which would wait far longer for anything else.
            ("manifest server dropping packets",
             dict(bound_s=MANIFEST_CONNECT_S, unreachable=True, launcher="launcher-loopback")),
            ("download head a line a second",
             dict(bound_s=PASS_STALL_S, entries=[("a.bin", None), ("b.bin", "slowhead?ms=1000")])),
            ("download interim answers without end",
             dict(bound_s=PASS_STALL_S, entries=[("a.bin", None), ("b.bin", "continue?ms=300")])),
            ("sixteen downloads silent after their heads",
             dict(bound_s=PASS_STALL_S, entries=[("a.bin", None)] + mute,
                  log=r"nothing received from any download for 2 s: the rest of the file list "
                      r"is left for the next start")),
            # Each head takes a second and ends in an empty body: a download begins every
            # second while the silent one still waits, and none brings a byte.
            ("downloads silent one after the other",
             dict(bound_s=PASS_STALL_S,
                  entries=[("a.bin", None), ("m.bin", "mute/100")] +
                  [(f"s{i}.bin", f"slowhead?ms=1000&lines=1&n={i}") for i in range(24)],
                  log=r"nothing received from any download for 2 s: the rest of the file list "
                      r"is left for the next start")),
        ]
        for what, row in rows:
            with self.subTest(row=what):
                self.bounded_start(**row)
            self.doCleanups()
            self.setUp()

    def test_a_start_given_up_by_the_stall_keeps_the_downloads_it_never_reached(self):
        big = random.Random(5).randbytes(600 << 10)
        write(os.path.join(self.site, "files", "big.bin"), big)
        big_line = f"{md5(big)} big.bin {self.url('files/big.bin')}".encode()
        answers = os.path.join(self.work, "answers.log")

        def big_answers():
            with open(answers, encoding="utf-8") as f:
                return [line.split()[1:] for line in f if line.startswith("files/big.bin ")]

        def kept():
            """The kept download's files: name -> (size, MD5)."""
            folder = os.path.join(self.install, "data")
            files = {name: read(os.path.join(folder, name)) for name in os.listdir(folder)
                     if name.startswith("launcher-partial-")}
            return {name: (len(data), md5(data)) for name, data in files.items()}

        # The line breaks part-way through big.bin: its bytes so far are kept.
        self.serve_manifest([big_line])
        server = self.serve(options=["--cuts", "1", "--cut-seed", "3", "--bytes-log", answers])
        self.run_launcher()
        server.terminate()
        server.wait()
        before = kept()
        self.assertEqual(len(before), 2, sorted(before))
        (held,) = [size for name, (size, _) in before.items() if name.endswith(".dat")]
        self.assertTrue(0 < held < len(big), held)

        # Silent downloads hold every download slot until the stall limit ends the start;
        # big.bin, listed after them, is never reached, and what it kept stays for later.
        self.serve_manifest([f"{md5(b'x')} m{i}.bin {self.url(f'mute/100?n={i}')}".encode()
                             for i in range(16)] + [big_line])
        server = self.serve(options=["--bytes-log", answers])
        self.run_launcher()
        with open(os.path.join(self.install, "data", "launcher.log"), encoding="utf-8") as f:
            self.assertRegex(f.read(), r"nothing received from any download for 2 s: the rest "
                                       r"of the file list is left for the next start")
        self.assertEqual(len(big_answers()), 1)
        self.assertEqual(kept(), before)

        # The next start asks for the rest only.
        self.serve_manifest([big_line])
        self.run_launcher()
        self.assertEqual(read(os.path.join(self.install, "big.bin")), big)
        self.assertEqual(big_answers()[1:], [["206", str(held), str(len(big) - held)]])
        self.assertEqual(kept(), {})

    def test_an_archive_whose_first_entry_is_a_folder_installs_nothing(self):
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w") as z:
            z.writestr("sub/", b"")
            z.writestr("sub/x.bin", b"inside\n")
        write(os.path.join(self.site, "pkg", "folder.zip"), buffer.getvalue())
        # Listed with the digest of the empty file that unpacking a folder used to give.
        self.bounded_start(bound_s=0, entries=[("a.bin", None),
                                               ("d.bin", "pkg/folder.zip", md5(b""))],
                           log=r"failed d\.bin: cannot unpack: .*the first entry \"sub/\" is a "
                               r"folder, not a file")

    def test_a_zip_url_never_names_a_file_to_delete(self):
        victim = os.path.join(self.work, "VICTIM", "v.zip")
        write(victim, b"outside the program folder\n")
        climb = "../" * 24 + victim.lstrip("/")
        url = self.url("body/100?x=/" + climb)
        local = f"http:\\127.0.0.1:{PORT}\\body\\100?x=\\x"
        self.serve()
        self.serve_manifest([f"{md5(read(victim))} {local} {url}".encode()])
        self.run_launcher()
        self.assertEqual(read(victim), b"outside the program folder\n")
        self.assertFalse(os.path.exists(os.path.join(self.install, "http:")))
        self.assertEqual(self.data_folder(), ["main.htm"])

    def test_endless_and_huge_manifests_are_refused_in_bounded_memory(self):
        for route in ("/endless", "/endless?cl=2147483648", "/endless?cl=33554433"):
            with self.subTest(route=route):
                self.serve(route)
                _, peak = self.run_launcher()
                self.assertLess(peak, MEMORY_BOUND_KIB)
                self.assertFalse(os.path.exists(os.path.join(self.install, "data", "main.htm")))
                self.doCleanups()
                self.setUp()

    def test_an_index_longer_than_its_stated_size_is_refused_in_bounded_memory(self):
        good = b"good a.bin\n" * 100
        old = b"old a.bin"
        # Its stated bytes are an index in form, offering a patch for the installed file.
        index = (f"merovel-index 1\nrelease 1\n"
                 f"entry {md5(good)} {len(good)} {hashlib.sha256(good).hexdigest()} a.bin\n"
                 f"patch {md5(old)} 100 {hashlib.sha256(b'p').hexdigest()} "
                 f"{self.url('files/p.zst')}\n").encode()
        for route in ("index/long.txt?cl=none", "endless", "endless?chunked=1"):
            with self.subTest(route=route):
                write(os.path.join(self.site, "files", "a.bin"), good)
                write(os.path.join(self.site, "index", "long.txt"), index + b"more\n" * 20000)
                write(os.path.join(self.install, "a.bin"), old)
                line = (f"<!-- merovel-index: sha256={hashlib.sha256(index).hexdigest()} "
                        f"size={len(index)} url={self.url(route)} -->\r\n").encode()
                write(os.path.join(self.site, "qtpd", "main.asp"),
                      manifest([f"{md5(good)} a.bin {self.url('files/a.bin')}".encode()],
                               page=b"<html>hostile</html>\r\n" + line))
                requests = os.path.join(self.work, "requests.log")
                self.serve(options=["--log", requests])
                _, peak = self.run_launcher(timeout=60)
                self.assertLess(self.elapsed, TEXT_DEADLINE_S + SLACK_S)
                self.assertLess(peak, MEMORY_BOUND_KIB)
                with open(os.path.join(self.install, "data", "launcher.log"),
                          encoding="utf-8") as f:
                    self.assertRegex(f.read(), r"release index: not used: %s: larger than its "
                                               r"stated size" % re.escape(self.url(route)))
                # Nothing of it is used: the file comes whole, by its MD5.
                self.assertEqual(read(os.path.join(self.install, "a.bin")), good)
                with open(requests, encoding="utf-8") as f:
                    self.assertEqual(f.read().split(), ["/qtpd/main.asp?flag=u&Ver=201",
                                                        "/" + route, "/files/a.bin"])
            self.doCleanups()
            self.setUp()

    def test_a_manifest_at_one_byte_a_second_ends_at_the_deadline(self):
        self.serve("/trickle/1000?ms=1000")
        self.run_launcher()
        self.assertLess(self.elapsed, TEXT_DEADLINE_S + 8)
        self.assertFalse(os.path.exists(os.path.join(self.install, "data", "main.htm")))

    def test_a_download_below_the_minimum_rate_is_given_up(self):
        good = b"good\n"
        write(os.path.join(self.site, "files", "good"), good)
        self.serve()
        self.serve_manifest([f"{md5(b'x' * 1000)} slow.bin {self.url('trickle/1000?ms=1000')}"
                             .encode(),
                             f"{md5(good)} good.bin {self.url('files/good')}".encode()])
        err, _ = self.run_launcher()
        self.assertLess(self.elapsed, RATE_WINDOW_S + 8)
        self.assertFalse(os.path.exists(os.path.join(self.install, "slow.bin")))
        self.assertEqual(read(os.path.join(self.install, "good.bin")), good)
        self.assertEqual(self.data_folder(), ["main.htm"])
        # The log names the limit, not a write failure.
        with open(os.path.join(self.install, "data", "launcher.log"), encoding="utf-8") as f:
            self.assertRegex(f.read(), r"failed slow\.bin: slower than the minimum rate")

    def test_endless_downloads_and_large_archives_keep_the_free_space_reserve(self):
        zeros = archive("zeros.dat", bytes(16 << 20))
        rows = [
            ("one endless download",
             dict(entries=[("a.bin", None), ("e.bin", "endless?kbps=4096")])),
            ("four endless downloads at once",
             dict(entries=[("a.bin", None)] +
                  [(f"e{i}.bin", f"endless?kbps=4096&n={i}") for i in range(4)])),
            ("an archive unpacking beyond the free space",
             dict(entries=[("a.bin", None), ("z.bin", "pkg/zeros.zip")],
                  log=r"failed z\.bin: cannot unpack: .*no room on the disk for the first entry")),
        ]
        for what, row in rows:
            with self.subTest(row=what):
                write(os.path.join(self.site, "pkg", "zeros.zip"), zeros)
                # The installation on a file system of its own, a few MiB above the reserve.
                small = self.tmpfs(8)
                shutil.copy2(os.path.join(self.install, "merovel-launcher"), small)
                with self.sampled(lambda: free_space(small)) as free:
                    # The disk fills within seconds.
                    self.bounded_start(bound_s=5, install=small, **row)
                self.assertGreaterEqual(free[0], RESERVE)
            self.doCleanups()
            self.setUp()

    def test_downloads_at_once_keep_the_reserve_and_the_room_each_holds(self):
        # k.bin holds the rest of its 4 MiB while seven downloads without a size, each as fast,
        # write beside it on a file system 8 MiB above the launcher: they must stop where the
        # reserve and k.bin's room begin, not where the disk ends.
        known = pattern(16 << 10) * 256  # as /endless sends it
        small = self.tmpfs(8)
        shutil.copy2(os.path.join(self.install, "merovel-launcher"), small)
        self.serve_manifest(
            [f"{md5(known)} k.bin {self.url(f'endless?cl={len(known)}&kbps=1024')}".encode()] +
            [f"{md5(b'e')} e{i}.bin {self.url(f'endless?kbps=1024&n={i}')}".encode()
             for i in range(7)])
        self.serve()
        with self.sampled(lambda: free_space(small)) as free:
            self.run_launcher(install=small)
        self.assertGreaterEqual(free[0], RESERVE)
        self.assertEqual(read(os.path.join(small, "k.bin")), known)
        with open(os.path.join(small, "data", "launcher.log"), encoding="utf-8") as f:
            log = f.read()
        for i in range(7):
            self.assertRegex(log, r"failed e%d\.bin: would leave less than the free-space "
                                  r"reserve" % i)

    def small_disk(self, mib):
        """A file system of its own, `mib` MiB beyond the launcher's size, whose folder
        "install" becomes the installation; what else the test puts there lies outside the
        program folder on the same disk."""
        small = self.tmpfs(mib)
        install = os.path.join(small, "install")
        os.makedirs(install)
        shutil.copy2(os.path.join(self.install, "merovel-launcher"), install)
        write(os.path.join(install, "qtpdmain.exe"), RECORDER)
        os.chmod(os.path.join(install, "qtpdmain.exe"), 0o755)
        return small, install

    def kept_downloads(self, install):
        """The kept downloads' bytes in `install`/data by their records' URLs."""
        data = os.path.join(install, "data")
        kept = {}
        for name in os.listdir(data):
            if name.startswith("launcher-partial-") and name.endswith(".txt"):
                lines = read(os.path.join(data, name)).decode().splitlines()
                url = dict(line.partition(" ")[::2] for line in lines[1:-1])["url"]
                kept[url] = os.path.getsize(os.path.join(data, name[:-4] + ".dat"))
        return kept

    def test_kept_downloads_keep_the_reserve_and_a_quarter_of_the_disk(self):
        size = 3 << 20
        rows = [
            # (case, MiB beyond the launcher, MiB outside the folder on the disk, entries,
            #  where each answer breaks off, the log's line for a kept download removed)
            ("eight broken off on a roomy disk: a quarter of it", 24, 0, 8, 2 << 20,
             r"a kept download of \d+ bytes, removed: kept downloads may take 1/4 of the disk"),
            ("one broken off that just fitted: the reserve", 8, 4.75, 1, 5 << 19,
             r"a kept download of \d+ bytes, removed: only \d+ bytes are free, less than "
             rf"the reserve of {RESERVE}"),
        ]
        body = pattern(size)
        for case, mib, ballast_mib, count, cut, line in rows:
            with self.subTest(case=case):
                small, install = self.small_disk(mib)
                write(os.path.join(small, "ballast"), bytes(int(ballast_mib * (1 << 20))))
                urls = [self.url(f"ranged/{size}?etag=k{i}&cut={cut}") for i in range(count)]
                self.serve_manifest([f"{md5(body)} k{i}.bin {url}".encode()
                                     for i, url in enumerate(urls)])
                self.serve()
                before = self.outside(install)
                for start in range(3):
                    self.run_launcher(install=install)
                    self.assertEqual(read(os.path.join(install, "ran-with.txt")), b"run\n")
                    os.remove(os.path.join(install, "ran-with.txt"))
                    self.assertEqual(self.outside(install), before)
                    vfs = os.statvfs(small)
                    kept = self.kept_downloads(install)
                    self.assertLessEqual(sum(kept.values()), vfs.f_blocks * vfs.f_frsize // 4,
                                         f"start {start}: {kept}")
                    self.assertGreaterEqual(vfs.f_bavail * vfs.f_frsize, RESERVE,
                                            f"start {start}: {kept}")
                    for i in range(count):
                        path = os.path.join(install, f"k{i}.bin")
                        self.assertTrue(not os.path.exists(path) or read(path) == body, path)
                    if start == 0:
                        with open(os.path.join(install, "data", "launcher.log"),
                                  encoding="utf-8") as f:
                            self.assertRegex(f.read(), line)
            self.doCleanups()
            self.setUp()

    def test_the_oldest_kept_downloads_go_first(self):
        size = 3 << 20
        small, install = self.small_disk(24)
        body = pattern(size)
        urls = [self.url(f"ranged/{size}?etag=k{i}&cut={1 << 20}") for i in range(3)]
        self.serve_manifest([f"{md5(body)} k{i}.bin {url}".encode() for i, url in enumerate(urls)])
        server = self.serve()
        self.run_launcher(install=install)
        self.assertEqual(sorted(self.kept_downloads(install)), sorted(urls))
        # Kept an hour apart, the first listed longest ago; then the disk fills up from
        # outside, to half the reserve.
        data = os.path.join(install, "data")
        for name in os.listdir(data):
            if name.startswith("launcher-partial-") and name.endswith(".txt"):
                lines = read(os.path.join(data, name)).decode().splitlines()
                url = dict(line.partition(" ")[::2] for line in lines[1:-1])["url"]
                age = (3 - urls.index(url)) * 3600
                os.utime(os.path.join(data, name[:-4] + ".dat"),
                         (time.time() - age, time.time() - age))
        vfs = os.statvfs(small)
        write(os.path.join(small, "ballast"), bytes(vfs.f_bavail * vfs.f_frsize - RESERVE // 2))
        # A start without a manifest: what is kept is judged before the fetch.
        server.terminate()
        server.wait()
        self.serve(manifest_route="/status/404")
        self.run_launcher(install=install)
        self.assertEqual(sorted(self.kept_downloads(install)), sorted(urls[1:]))
        vfs = os.statvfs(small)
        self.assertGreaterEqual(vfs.f_bavail * vfs.f_frsize, RESERVE)
        with open(os.path.join(data, "launcher.log"), encoding="utf-8") as f:
            self.assertEqual(len(re.findall(r"a kept download of \d+ bytes, removed", f.read())), 1)

    def test_device_and_absolute_local_paths_name_files_inside(self):
        content = b"inside\n"
        write(os.path.join(self.site, "files", "c"), content)
        self.serve()
        self.serve_manifest([f"{md5(content)} /dev/zero {self.url('files/c')}".encode(),
                             f"{md5(content)} {self.work}/abs.txt {self.url('files/c')}"
                             .encode()])
        for run in range(2):
            with self.subTest(run=run):
                self.run_launcher(timeout=60)
                self.assertEqual(read(os.path.join(self.install, "dev", "zero")), content)
                self.assertEqual(read(self.install + "/" + self.work + "/abs.txt"), content)
                self.assertFalse(os.path.exists(os.path.join(self.work, "abs.txt")))

    def test_an_archive_never_overwrites_a_file_in_data(self):
        content = b"new notes\n"
        write(os.path.join(self.site, "pkg", "notes.zip"), archive("notes.dat", content))
        write(os.path.join(self.site, "pkg", "evil.zip"), archive("keep.dat", b"evil\n"))
        write(os.path.join(self.install, "data", "notes.dat"), b"old notes\n")
        write(os.path.join(self.install, "data", "keep.dat"), b"the installation's own\n")
        self.serve()
        self.serve_manifest([
            f"{md5(content)} data\\notes.dat {self.url('pkg/notes.zip')}".encode(),
            f"{md5(b'evil')} other.dat {self.url('pkg/evil.zip')}".encode(),
        ])
        for run in range(2):
            with self.subTest(run=run):
                self.run_launcher()
                self.assertEqual(read(os.path.join(self.install, "data", "notes.dat")), content)
                self.assertEqual(read(os.path.join(self.install, "data", "keep.dat")),
                                 b"the installation's own\n")
                self.assertEqual(self.data_folder(), ["keep.dat", "main.htm", "notes.dat"])

    def test_archived_modes_give_no_write_to_others_and_no_special_bits(self):
        content = b"#!/bin/sh\n"
        for mode in (0o100777, 0o104777, 0o120777):
            write(os.path.join(self.site, "pkg", f"{mode:o}.zip"), archive("x", content, mode))
        self.serve()
        self.serve_manifest([f"{md5(content)} m{mode:o} {self.url(f'pkg/{mode:o}.zip')}".encode()
                             for mode in (0o100777, 0o104777, 0o120777)])
        old = os.umask(0o022)
        try:
            self.run_launcher()
        finally:
            os.umask(old)
        for mode, expected in ((0o100777, 0o755), (0o104777, 0o755), (0o120777, 0o644)):
            with self.subTest(mode=oct(mode)):
                installed = os.stat(os.path.join(self.install, f"m{mode:o}"))
                self.assertEqual(stat.S_IMODE(installed.st_mode), expected)

    def test_control_characters_reach_the_console_escaped(self):
        local = b"\x1b]0;owned\x07\x1b[2Jx.txt"
        self.serve()
        self.serve_manifest([md5(b"x").encode() + b" " + local + b" " +
                             self.url("files/none").encode()])
        err, _ = self.run_launcher()
        self.assertNotIn(b"\x1b", err)
        self.assertNotIn(b"\x07", err)
        self.assertIn(b"\\x1B]0;owned\\x07\\x1B[2Jx.txt", err)

    def test_links_in_data_are_never_written_through(self):
        content = b"payload\n"
        write(os.path.join(self.site, "pkg", "p.zip"), archive("payload.bin", content))
        outside = {}
        for name in ("data_tmp.dat", "data_unz.dat", "payload.bin"):
            outside[name] = os.path.join(self.work, "outside-" + name)
            write(outside[name], b"outside\n")
            os.makedirs(os.path.join(self.install, "data"), exist_ok=True)
            os.symlink(outside[name], os.path.join(self.install, "data", name))
        self.serve()
        self.serve_manifest([f"{md5(content)} got.bin {self.url('pkg/p.zip')}".encode()])
        self.run_launcher()
        self.assertEqual(read(os.path.join(self.install, "got.bin")), content)
        for name, path in outside.items():
            with self.subTest(link=name):
                self.assertEqual(read(path), b"outside\n")


class SignedHostileServerTest(HostileFixture):
    """A launcher with the publisher's key against a release published signed, with its index,
    whose files or index the server (or anyone on the path) answers as it likes. What the
    signature binds, the index's sizes and digests, bounds every byte and every install."""

    # What a start may add to the program folder at any moment beyond the download of the
    # files the index states: the stored manifest, the log, the digest cache.
    DISK_SLACK = 64 << 10
    # The launcher's own memory with room to spare, far below what a body held whole would take.
    MEMORY_BOUND_KIB = 64 << 10

    def setUp(self):
        super().setUp()
        shutil.copy2(os.path.join(E2E_BIN, "launcher-hostile-signed"),
                     os.path.join(self.install, "merovel-launcher"))
        write(os.path.join(self.install, "qtpdmain.exe"), RECORDER)
        os.chmod(os.path.join(self.install, "qtpdmain.exe"), 0o755)
        self.good = {"d.bin": os.urandom(1000)}
        for name in self.good:
            write(os.path.join(self.install, name), b"old " + name.encode())

    def publish(self, files, *extra):
        """Publishes the main program and `files` (name: content), signed, into the site with
        the `extra` options; the manifest's paths of each file and of the index, and the
        index's stated size."""
        root = os.path.join(self.work, "release")
        shutil.rmtree(root, ignore_errors=True)
        write(os.path.join(root, "qtpdmain.exe"), RECORDER)
        os.chmod(os.path.join(root, "qtpdmain.exe"), 0o755)
        for name, data in files.items():
            write(os.path.join(root, name), data)
        release = len(glob.glob(os.path.join(self.site, "files", "*"))) + 1
        subprocess.run([RELEASE_TOOL, "publish", "--root", root, "--base-url",
                        self.url(f"files/{release}"), "--out", self.site,
                        "--sign-key", PUBLISHER_KEY, *extra], check=True, capture_output=True)
        text = read(os.path.join(self.site, "qtpd", "main.asp"))
        paths = {name: urllib.parse.urlsplit(re.search(
            rb"^\w{32} " + re.escape(name.encode()) + rb" (\S+)\r$", text, re.M)[1].decode()).path
            for name in files}
        line = re.search(rb"merovel-index: sha256=\w+ size=(\d+) url=(\S+) -->", text)
        paths["index"] = urllib.parse.urlsplit(line[2].decode()).path
        return paths, int(line[1])

    def program_folder_size(self):
        return sum(os.path.getsize(os.path.join(root, name))
                   for root, _, names in os.walk(self.install) for name in names
                   if os.path.isfile(os.path.join(root, name)))

    def hostile_start(self, routes, bound_s, log, package_room=0):
        """One start against a server that answers `routes` (path, route) as told, judged as
        every row is: it ends within `bound_s` and the limits' slack, the main program starts,
        nothing outside the program folder changes, no file is installed, the folder never
        grows by more than the files' stated sizes, `package_room` (what a package may hold
        beyond its file) and DISK_SLACK, nor the launcher's memory beyond MEMORY_BOUND_KIB, and
        the log has `log`. Returns the start's status lines."""
        before = self.outside(self.install)
        start_size = self.program_folder_size()
        server = self.serve(routes=routes)
        with self.sampled(lambda: self.program_folder_size() - start_size) as grown:
            err, peak = self.run_launcher(timeout=bound_s + 60)
        largest = [max(grown[1], 0) if grown else 0]
        self.assertLess(self.elapsed, bound_s + SLACK_S)
        self.assertEqual(read(os.path.join(self.install, "ran-with.txt")), b"run\n")
        os.remove(os.path.join(self.install, "ran-with.txt"))
        self.assertEqual(self.outside(self.install), before)
        for name in self.good:
            self.assertEqual(read(os.path.join(self.install, name)), b"old " + name.encode())
        self.assertEqual(read(os.path.join(self.install, "qtpdmain.exe")), RECORDER)
        self.assertLess(largest[0],
                        sum(map(len, self.good.values())) + package_room + self.DISK_SLACK)
        self.assertLess(peak, self.MEMORY_BOUND_KIB)
        with open(os.path.join(self.install, "data", "launcher.log"), encoding="utf-8") as f:
            self.assertRegex(f.read(), log)
        server.terminate()
        server.wait()
        return err.decode(errors="replace").splitlines()

    def good_start(self, paths):
        """The next start, with an honest server, installs every file and keeps nothing; the log
        counts the bytes that came, the served file's (`paths` as publish gives them)."""
        self.serve()
        self.run_launcher()
        for name, data in self.good.items():
            self.assertEqual(read(os.path.join(self.install, name)), data)
        self.assertEqual(self.data_folder(), ["main.htm"])
        with open(os.path.join(self.install, "data", "launcher.log"), encoding="utf-8") as f:
            log = f.read()
        for name in self.good:
            served = os.path.getsize(os.path.join(self.site, *paths[name].split("/")))
            self.assertRegex(log, rf"updated {re.escape(name)}: {served} bytes in ")

    def test_a_file_takes_no_more_than_the_size_its_signed_index_states(self):
        kept = 300000  # large enough to be kept when broken off
        # A package for the file's URL whose entry records 8 MiB, deflated to a few KiB.
        bomb = archive("d.bin", bytes(8 << 20))
        packaged = ["--zip-file", "d.bin"]
        # (what, the file's size, publish's options, what the site answers for the file at
        # earlier starts, then at the start judged, and what its log says)
        rows = [
            ("an endless body", 1000, [], [], "/endless",
             r"failed d\.bin: larger than its stated size"),
            ("an endless body for a package", 1000, packaged, [], "/endless",
             r"failed d\.bin: larger than its stated size"),
            ("a package that unpacks beyond the stated size", 1000, packaged, [], "/pkg/bomb.zip",
             r"failed d\.bin: cannot unpack: .*the first entry's recorded size 8388608 is "
             r"larger than the stated 1000"),
            # Above the minimum rate: only the stated size ends it.
            ("an endless body at 4 KiB/s", 1000, [], [], "/endless?kbps=4",
             r"failed d\.bin: larger than its stated size"),
            ("a Content-Length of 300 MiB", 1000, [], [], "/endless?cl=314572800",
             r"failed d\.bin: announced larger than its stated size \(after 0 bytes\)"),
            # A download broken off is kept; the next start asks for its rest.
            ("206 without Content-Length, its range exact, its body endless", kept, [],
             [f"/drop/{kept}?after=100000"], f"/endless?range={kept}",
             r"failed d\.bin: longer than its Content-Range"),
        ]
        for what, size, options, earlier, route, log in rows:
            with self.subTest(row=what):
                self.good = {"d.bin": os.urandom(size)}
                paths, _ = self.publish(self.good, *options)
                write(os.path.join(self.site, "pkg", "bomb.zip"), bomb)
                for first in earlier:
                    self.hostile_start([(paths["d.bin"], first)], bound_s=RATE_WINDOW_S,
                                       log=r"failed d\.bin: ")
                # Deflate's blocks and the archive's headers, for data that does not compress.
                room = size // 256 + (256 << 10) if options == packaged else 0
                self.hostile_start([(paths["d.bin"], route)], bound_s=RATE_WINDOW_S, log=log,
                                   package_room=room)
                self.good_start(paths)
            self.doCleanups()
            self.setUp()

    def test_without_the_index_its_manifest_names_a_keyed_launcher_installs_nothing(self):
        rows = [
            ("the index gone", lambda size, old: "/status/404", 0, r"HTTP 404"),
            ("other bytes of its size", lambda size, old: f"/body/{size}", 0,
             r"SHA-256 \w{64}, not the stated \w{64}"),
            ("the previous release's index", lambda size, old: old, 0,
             r"SHA-256 \w{64}, not the stated \w{64}"),
            ("an endless index", lambda size, old: "/endless", 0, r"larger than its stated size"),
            ("an index announced at 300 MiB", lambda size, old: "/endless?cl=314572800", 0,
             r"announced larger than its stated size"),
            # The pass's stall watches the index as it does the files' downloads.
            ("an index silent after its head", lambda size, old: f"/mute/{size}", PASS_STALL_S,
             r"nothing received from any download for 2 s"),
            ("an index below the minimum rate", lambda size, old: f"/trickle/{size}?ms=100",
             RATE_WINDOW_S, r"slower than the minimum rate"),
        ]
        for what, route, bound_s, why in rows:
            with self.subTest(row=what):
                # Of the same size, so that only its digest tells it from the one named.
                earlier, _ = self.publish({"d.bin": os.urandom(1000)})
                paths, size = self.publish(self.good)
                url = re.escape(self.url(paths["index"].lstrip("/")))
                lines = self.hostile_start(
                    [(paths["index"], route(size, earlier["index"]))], bound_s=bound_s,
                    log=rf"release index: fetching {url}, {size} bytes\n.*"
                        rf"release index: not used: (?:{url}: )?.*{why}.*\n"
                        r"(.*\n)*.*(failed d\.bin: no usable release index|the rest of the "
                        r"file list is left for the next start)")
                # The window shows what the start waits for.
                self.assertIn("获取文件索引....", lines)
                self.good_start(paths)
            self.doCleanups()
            self.setUp()


if __name__ == "__main__":
    unittest.main()
