"""merovel-release against input that an attacker or an accident planted: release files the
launcher must never receive, links and FIFOs in the site's own folders and in every file a
command reads, a live manifest that lies about its release number, release numbers given by
hand too high, archive shapes on which `unpack` and the launcher must agree, and a served site
that sends more than its index states. Every case runs the real tool and checks that nothing
outside the site changed."""
import hashlib
import io
import os
import random
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

from e2e import MANIFEST_REQUEST, read, start_launcher, write
from nginx import Nginx

BIN = os.environ["MEROVEL_BIN"]
TOOL = os.path.join(BIN, "merovel-release")
E2E_BIN = os.environ["MEROVEL_E2E_BIN"]
PORT = int(os.environ["MEROVEL_TEST_PORT"])
BASE = "http://127.0.0.1:9/files/r"
SIGNATURE = re.compile(rb"<!-- merovel-signature: release=(\d+) sig=[A-Za-z0-9+/=]{88} -->")
# Far above anything a test needs: a tool blocked on a FIFO fails the test instead of hanging it.
BOUND = 15


def run(*args):
    return subprocess.run([TOOL, *args], capture_output=True, text=True, timeout=BOUND,
                          stdin=subprocess.DEVNULL)


def md5(data):
    return hashlib.md5(data).hexdigest()


def snapshot(folder):
    """Every entry below `folder`: relative path -> file bytes, link target or a kind."""
    found = {}
    for top, dirs, names in os.walk(folder):
        for name in dirs + names:
            path = os.path.join(top, name)
            key = os.path.relpath(path, folder)
            if os.path.islink(path):
                found[key] = ("link", os.readlink(path))
            elif os.path.isdir(path):
                found[key] = "folder"
            elif os.path.isfile(path):
                found[key] = read(path)
            else:
                found[key] = "special"
    return found


class Workspace(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="merovel-hostile-site-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.root = os.path.join(self.work, "release")
        self.site = os.path.join(self.work, "site")
        self.manifest = os.path.join(self.site, "qtpd", "main.asp")
        # Stands for everything outside the site that a planted link could reach.
        self.outside = os.path.join(self.work, "outside")
        write(os.path.join(self.outside, "victim.txt"), b"not the site's\n")
        write(os.path.join(self.outside, "000001.asp"), b"not a kept manifest\n")
        write(os.path.join(self.outside, "9.zip"), b"not a package\n")
        os.makedirs(self.root)

    def release(self, files):
        shutil.rmtree(self.root, ignore_errors=True)
        os.makedirs(self.root)
        for name, data in files.items():
            write(os.path.join(self.root, name), data)

    def publish(self, *extra):
        return run("publish", "--root", self.root, "--base-url", BASE, "--out", self.site, *extra)

    def assertNamed(self, result, status, named):
        self.assertEqual(result.returncode, status, result.stderr)
        self.assertIn(named, result.stderr)


class RefusedReleaseFilesTest(Workspace):
    """Files the manifest must not carry: publish refuses them with status 2, naming the file,
    and writes nothing."""

    def test_cases(self):
        secret = os.path.join(self.work, "secret.key")
        write(secret, b"the publisher's secret\n")

        def hard_link(path):
            os.link(secret, path)

        def symlink(path):
            os.symlink(secret, path)

        cases = [
            # (what to plant below the root, the file the refusal names)
            # The launcher's own files in data/, in any spelling, and names below them.
            ({"data/launcher.lock": b""}, "data/launcher.lock"),
            ({"Data/LAUNCHER.LOCK": b""}, "Data/LAUNCHER.LOCK"),
            ({"data/launcher.log": b"x"}, "data/launcher.log"),
            ({"data/main.htm": b"x"}, "data/main.htm"),
            ({"data/main.htm.merovel-new/x": b"x"}, "data/main.htm.merovel-new/x"),
            ({"data/data_tmp3.dat": b"x"}, "data/data_tmp3.dat"),
            ({"data/staged.lst/a": b"x"}, "data/staged.lst/a"),
            ({"data": b"a file where the launcher keeps its folder"}, "data"),
            ({"lib/core.dll.merovel-new": b"x"}, "lib/core.dll.merovel-new"),
            # What a Windows launcher moves aside while it is in use, and removes later.
            ({"qtpdmain.exe.~old": b"x"}, "qtpdmain.exe.~old"),
            # One target named twice: "a\b" and the folder a/ with b in it.
            ({"a\\b": b"one", "a/b": b"two"}, "a\\b"),
            ({"x\\y.txt": b"one"}, "x\\y.txt"),
            # Not files the launcher can install: their own kind of refusal.
            ({"link.txt": symlink}, "link.txt"),
            ({"pipe.dat": os.mkfifo}, "pipe.dat"),
            ({"sub/socketlike": os.mkfifo}, "sub/socketlike"),
            # A second name of a file that may live anywhere, a secret outside the root say.
            ({"config.ini": hard_link}, "config.ini"),
        ]
        for planted, named in cases:
            with self.subTest(named=named):
                self.release({"readme.txt": b"fine\n"})
                for name, what in planted.items():
                    path = os.path.join(self.root, name)
                    os.makedirs(os.path.dirname(path), exist_ok=True)
                    if callable(what):
                        what(path)
                    else:
                        write(path, what)
                before = snapshot(self.work)
                result = self.publish()
                self.assertNamed(result, 2, os.path.join(self.root, named))
                self.assertEqual(snapshot(self.work), before)

    def test_hard_links_are_published_as_their_content_when_allowed(self):
        self.release({"a.txt": b"shared content\n"})
        os.link(os.path.join(self.root, "a.txt"), os.path.join(self.root, "b.txt"))
        result = self.publish("--allow-hard-links")
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = read(self.manifest).decode().split("[FILE_LIST_BEGIN]\r\n")[1].splitlines()
        self.assertEqual([line.split(" ")[:2] for line in lines[:2]],
                         [[md5(b"shared content\n"), "a.txt"],
                          [md5(b"shared content\n"), "b.txt"]])


class PlantedInTheSiteTest(Workspace):
    """Links and FIFOs planted in the folders the tool keeps on the site: prune and publish
    stop, name what they found, and change nothing outside the site (nor, for publish, the
    live manifest)."""

    def published_site(self):
        # Two releases, so that prune --keep 1 has files and a manifest to remove.
        shutil.rmtree(self.site, ignore_errors=True)
        for content in (b"first\n", b"second\n"):
            self.release({"readme.txt": content, "tool.exe": content})
            self.assertEqual(self.publish().returncode, 0)

    def test_links(self):
        tool_folder = os.path.join(self.site, ".merovel-release")
        cases = [
            # (site-relative path replaced by a link to the outside folder)
            ".merovel-release/partial",
            ".merovel-release/manifests",
            ".merovel-release",
            "qtpd",
            "files",
            "files/r",
        ]
        commands = [
            ("prune", ["prune", "--out", self.site, "--keep", "1"]),
            ("publish --zip", ["publish", "--root", self.root, "--base-url", BASE, "--out",
                               self.site, "--zip"]),
        ]
        for relative in cases:
            for label, args in commands:
                with self.subTest(link=relative, command=label):
                    self.published_site()
                    os.makedirs(os.path.join(tool_folder, "partial"), exist_ok=True)
                    planted = os.path.join(self.site, relative)
                    shutil.rmtree(planted)
                    os.symlink(self.outside, planted)
                    self.release({"readme.txt": b"third\n", "tool.exe": b"third\n"})
                    outside = snapshot(self.outside)
                    live = read(self.manifest) if relative != "qtpd" else None
                    result = run(*args)
                    self.assertNamed(result, 2, planted)
                    self.assertEqual(snapshot(self.outside), outside)
                    if live is not None:
                        self.assertEqual(read(self.manifest), live)

    def test_objects_in_place_of_kept_manifests(self):
        manifests = os.path.join(self.site, ".merovel-release", "manifests")
        victim = os.path.join(self.outside, "victim.txt")
        cases = [
            # (what replaces the oldest kept manifest, the status prune and publish exit with)
            ("link", lambda path: os.symlink(victim, path)),
            ("fifo", os.mkfifo),
            ("folder", os.makedirs),
        ]
        for label, plant in cases:
            for command in ("prune", "publish"):
                with self.subTest(planted=label, command=command):
                    self.published_site()
                    oldest = os.path.join(manifests, sorted(os.listdir(manifests))[0])
                    os.remove(oldest)
                    plant(oldest)
                    outside = snapshot(self.outside)
                    live = read(self.manifest)
                    if command == "prune":
                        result = run("prune", "--out", self.site, "--keep", "1")
                    else:
                        self.release({"readme.txt": b"third\n"})
                        result = self.publish()
                    self.assertNamed(result, 2, oldest)
                    self.assertEqual(snapshot(self.outside), outside)
                    self.assertEqual(read(self.manifest), live)

    def test_objects_in_place_of_the_live_manifest(self):
        victim = os.path.join(self.outside, "victim.txt")
        cases = [
            ("link", lambda path: os.symlink(victim, path)),
            ("fifo", os.mkfifo),
        ]
        commands = [
            ("prune", ["prune", "--out", self.site]),
            ("publish", ["publish", "--root", self.root, "--base-url", BASE, "--out", self.site]),
            ("dry run", ["publish", "--root", self.root, "--base-url", BASE, "--out", self.site,
                         "--dry-run"]),
        ]
        for label, plant in cases:
            for command, args in commands:
                with self.subTest(planted=label, command=command):
                    self.published_site()
                    os.remove(self.manifest)
                    plant(self.manifest)
                    outside = snapshot(self.outside)
                    result = run(*args)
                    self.assertNamed(result, 2, self.manifest)
                    self.assertEqual(snapshot(self.outside), outside)
                    self.assertFalse(os.path.isfile(self.manifest) and
                                     not os.path.islink(self.manifest))


class FifoInputTest(Workspace):
    """Every file a command reads, named as a FIFO: the command ends at once with status 2,
    naming it, instead of waiting for a writer that never comes."""

    def test_cases(self):
        fifo = os.path.join(self.work, "fifo")
        os.mkfifo(fifo)
        self.release({"readme.txt": b"fine\n"})
        key = os.path.join(self.work, "publisher.key")
        self.assertEqual(run("keygen", "--out", key).returncode, 0)
        cases = [
            ["check", "--root", self.root, fifo],
            ["entries", fifo],
            ["unpack", fifo],
            ["digest", fifo],
            ["publish", "--root", self.root, "--base-url", BASE, "--out", self.site,
             "--page", fifo],
            ["publish", "--root", self.root, "--base-url", BASE, "--out", self.site,
             "--sign-key", fifo],
        ]
        for args in cases:
            with self.subTest(command=args[0], args=args[1:]):
                result = run(*args)
                self.assertNamed(result, 2, fifo)
                self.assertFalse(os.path.exists(self.site))


class ReleaseNumberTest(Workspace):
    """The next signed release number comes from what the signing key vouches for: the live
    manifest when it verifies, else the kept ones; never lower than the highest of them."""

    def test_steps(self):
        key = os.path.join(self.work, "publisher.key")
        other = os.path.join(self.work, "other.key")
        self.assertEqual(run("keygen", "--out", key).returncode, 0)
        self.assertEqual(run("keygen", "--out", other).returncode, 0)
        public = self.public_key(key)
        self.release({"readme.txt": b"fine\n"})

        def unsigned(path):
            write(path, b"<html></html>\r\n[HTML_END]\r\n[FILE_LIST_BEGIN]\r\n[FILE_LIST_END]\r\n")

        def forged(release):
            def plant(path):
                text = read(path)
                write(path, re.sub(rb"release=\d+", b"release=%d" % release, text))
            return plant

        def signed_by_other(path):
            result = run("publish", "--root", self.root, "--base-url", BASE, "--out",
                         os.path.join(self.work, "other-site"), "--sign-key", other,
                         "--release", "700")
            self.assertEqual(result.returncode, 0, result.stderr)
            shutil.copy(os.path.join(self.work, "other-site", "qtpd", "main.asp"), path)

        kept = os.path.join(self.site, ".merovel-release", "manifests")
        steps = [
            # (what is done to the live manifest first, extra arguments, the release signed or
            #  the file named when publish refuses with status 1)
            (None, [], 1),
            (None, [], 2),
            # The live manifest replaced by one without a signature: the kept ones count.
            (unsigned, [], 3),
            # A number that does not verify, absurdly high or just higher: not counted.
            (forged(999999999999), [], 4),
            (forged(500), [], 5),
            (signed_by_other, [], 6),
            (os.remove, [], 7),
            # Below a kept release: launchers that stored it would refuse this one.
            (None, ["--release", "6"], self.manifest),
            (unsigned, ["--release", "6"], kept),
            (None, ["--release", "7"], 7),
            (None, ["--release", "40"], 40),
            (unsigned, [], 41),
        ]
        for change, extra, expected in steps:
            with self.subTest(change=getattr(change, "__name__", change), extra=extra):
                if change is not None:
                    change(self.manifest)
                before = read(self.manifest) if os.path.exists(self.manifest) else None
                result = self.publish("--sign-key", key, *extra)
                if isinstance(expected, str):
                    self.assertEqual(result.returncode, 1, result.stderr)
                    self.assertIn(expected, result.stderr)
                    self.assertIn("holds release 7", result.stderr)
                    self.assertEqual(read(self.manifest) if before is not None else None, before)
                    continue
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(int(SIGNATURE.search(read(self.manifest)).group(1)), expected)
                check = run("check", "--root", self.root, self.manifest, "--key", public)
                self.assertIn(f"signature\tgood\trelease {expected}", check.stdout)

    @staticmethod
    def public_key(key_file):
        for line in read(key_file).decode().splitlines():
            if line.startswith("public "):
                return line[len("public "):]
        raise AssertionError(f"{key_file}: no public key")


class ReleaseJumpTest(Workspace):
    """A signed release number given by hand: more than 1,000 above the highest the site is
    known to hold only with --release-jump, and never into the top 1,000,000,000 numbers,
    which stay for the publishes after it. A refusal exits with status 2, the cause and the
    usage, and leaves the live manifest as it was."""

    def test_steps(self):
        key = os.path.join(self.work, "publisher.key")
        self.assertEqual(run("keygen", "--out", key).returncode, 0)
        self.release({"readme.txt": b"fine\n"})
        steps = [
            # (arguments, the release signed, or the text a refusal must hold)
            # A fresh site: nothing known, so the step counts from 0.
            (["--release", "1001"], "the highest known release is 0"),
            (["--release-jump"], "--release-jump only goes with --release"),
            (["--release", "1000"], 1000),
            (["--release", "2001"], self.manifest + " holds release 1000, the highest known"),
            (["--release", "2000"], 2000),
            (["--release", "500000", "--release-jump"], 500000),
            (["--release", "998999999999", "--release-jump"], 998999999999),
            # Publishes that count one up go on into the headroom.
            ([], 999000000000),
            (["--release", "999000000001", "--release-jump"], "--release 999000000001: above "
                                                              "998999999999"),
            (["--release", "999999999999", "--release-jump"], "above 998999999999"),
        ]
        for extra, expected in steps:
            with self.subTest(extra=extra):
                before = read(self.manifest) if os.path.exists(self.manifest) else None
                result = self.publish("--sign-key", key, *extra)
                if isinstance(expected, str):
                    self.assertEqual(result.returncode, 2, result.stderr)
                    self.assertIn(expected, result.stderr)
                    self.assertIn("usage: merovel-release publish", result.stderr)
                    self.assertEqual(read(self.manifest) if before is not None else None,
                                     before)
                    continue
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(int(SIGNATURE.search(read(self.manifest)).group(1)), expected)


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def folder_bytes(folder):
    """The bytes of every file below `folder` at this moment (files may come and go)."""
    total = 0
    for top, _, names in os.walk(folder):
        for name in names:
            try:
                total += os.lstat(os.path.join(top, name)).st_size
            except FileNotFoundError:
                pass
    return total


def zstd_frame(content_size, window_log, body=b"\x03\x00\x00\x00"):
    """A zstd frame header (RFC 8878) with a 4-byte content size and a window of
    2^window_log, then `body`: by default one last RLE block of no bytes."""
    return (b"\x28\xb5\x2f\xfd" + bytes([0x80, (window_log - 10) << 3]) +
            content_size.to_bytes(4, "little") + body)


def zstd_compressed(data):
    """`data` as one zstd frame that states its content size, made by the zstd program."""
    return subprocess.run(["zstd", "-q", "-c", "--stream-size=%d" % len(data)], input=data,
                          stdout=subprocess.PIPE, check=True).stdout


class HostileSiteVerifyTest(Workspace):
    """verify against a site that sends more than its index states: an index, a file or a
    patch without end, announced longer, or trickling; a package that unpacks to more than
    the index lists; patches that are no frame for the file they are listed for. Each row
    ends within its bound with status 1 and a line naming the file and the cause, while the
    tool's peak memory and what it keeps in TMPDIR stay bounded."""

    # What the tool itself takes, manifest and index included, far below any hostile size.
    MEMORY_BOUND_KIB = 48 << 10
    DISK_BOUND = 4 << 20
    TIME_BOUND_S = 60
    if os.environ.get("MEROVEL_SANITIZE", "OFF").upper() in ("ON", "1", "TRUE", "YES"):
        MEMORY_BOUND_KIB *= 3

    def setUp(self):
        super().setUp()
        server = subprocess.Popen(
            [sys.executable, os.path.join(os.environ["MEROVEL_SOURCE_DIR"], "tests", "net",
                                          "scripted_server.py"), "--site", self.site],
            stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self.addCleanup(server.stdout.close)
        self.addCleanup(server.wait)
        self.addCleanup(server.terminate)
        self.host = "http://127.0.0.1:%d" % int(server.stdout.readline())
        rng = random.Random(5)
        # Larger than one block of the decoder's output, so that a patch for it decodes in steps.
        lib = rng.randbytes(200000)
        # Two releases, so that lib.bin has a patch from the first; doc.txt is served zipped,
        # raw.bin (noise) as it is.
        for n in range(2):
            lib = lib[:1000 * n] + bytes(16) + lib[1000 * n + 16:]
            self.release({"lib.bin": lib, "doc.txt": b"line %d\n" % n * 4000,
                          "raw.bin": rng.randbytes(3000)})
            result = run("publish", "--root", self.root, "--base-url", self.host + "/files/r",
                         "--out", self.site)
            self.assertEqual(result.returncode, 0, result.stderr)
        self.pristine = os.path.join(self.work, "pristine")
        shutil.copytree(self.site, self.pristine, symlinks=True)

    # The site as published, changed by each row.
    def manifest_text(self):
        return read(self.manifest)

    def urls(self):
        text = self.manifest_text().decode()
        lines = text.split("[FILE_LIST_BEGIN]\r\n")[1].split("[FILE_LIST_END]")[0].splitlines()
        return {line.split(" ")[1]: line.split(" ")[2] for line in lines}

    def served(self, url):
        return os.path.join(self.site, url[len(self.host) + 1:])

    def index(self):
        found = re.search(rb"merovel-index: sha256=\w+ size=\d+ url=(\S+) -->",
                          self.manifest_text())
        return read(self.served(found.group(1).decode())).decode().split("\n")[:-1]

    def name_index(self, size, sha, url):
        text = re.sub(rb"merovel-index: sha256=\w+ size=\d+ url=\S+ -->",
                      b"merovel-index: sha256=%s size=%d url=%s -->" % (
                          sha.encode(), size, url.encode()), self.manifest_text())
        write(self.manifest, text)

    def serve_index(self, lines):
        text = ("\n".join(lines) + "\n").encode()
        write(os.path.join(self.site, "hostile-index.txt"), text)
        self.name_index(len(text), sha256(text), self.host + "/hostile-index.txt")

    def set_url(self, local, url):
        text = self.manifest_text()
        old = self.urls()[local]
        write(self.manifest, text.replace(b" " + old.encode() + b"\r\n",
                                          b" " + url.encode() + b"\r\n"))

    def offer_patch(self, data=None, url=None, size=None):
        """lib.bin's patch replaced by `data` (served from the site, listed with its own size
        and SHA-256), or listed as the real one's size and SHA-256 at `url`."""
        lines = self.index()
        at = self.lib_patch(lines)
        _, origin, real_size, real_sha, real_url = lines[at].split(" ")
        if data is not None:
            write(os.path.join(self.site, "hostile.zst"), data)
            real_size, real_sha, url = len(data), sha256(data), self.host + "/hostile.zst"
        lines[at] = "patch %s %s %s %s" % (origin, size or real_size, real_sha, url)
        self.serve_index(lines)
        return url

    @staticmethod
    def lib_patch(lines):
        """Where lib.bin's one patch line is among the index's `lines`."""
        (entry,) = [i for i, line in enumerate(lines)
                    if line.startswith("entry ") and line.split(" ")[4] == "lib.bin"]
        assert lines[entry + 1].startswith("patch ") and not lines[entry + 2].startswith("patch")
        return entry + 1

    def real_patch(self):
        lines = self.index()
        return read(self.served(lines[self.lib_patch(lines)].split(" ")[4]))

    def entry_size(self, local):
        (line,) = [line for line in self.index() if line.startswith("entry ") and
                   line.split(" ")[4] == local]
        return int(line.split(" ")[2])

    def run_verify(self, disk_bound, *args):
        """verify with TMPDIR in a folder of its own: its output, its peak memory in KiB and
        the most its TMPDIR held at any look (every few milliseconds). A file it writes past
        `disk_bound` ends it (SIGXFSZ), however briefly it would have stood."""
        tmp = os.path.join(self.work, "tmp")
        shutil.rmtree(tmp, ignore_errors=True)
        os.makedirs(tmp)
        out = open(os.path.join(self.work, "verify.out"), "w+b")
        self.addCleanup(out.close)
        process = subprocess.Popen([TOOL, "verify", *args, self.host + "/"], stdout=out,
                                   stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                   env=dict(os.environ, TMPDIR=tmp),
                                   preexec_fn=lambda: resource.setrlimit(
                                       resource.RLIMIT_FSIZE, (disk_bound, disk_bound)))
        deadline = time.monotonic() + self.TIME_BOUND_S
        disk = 0
        while True:
            pid, status, usage = os.wait4(process.pid, os.WNOHANG)
            if pid:
                break
            disk = max(disk, folder_bytes(tmp))
            if time.monotonic() > deadline:
                process.kill()
                os.wait4(process.pid, 0)
                process.returncode = -9
                self.fail("verify still ran after %d s" % self.TIME_BOUND_S)
            time.sleep(0.003)
        process.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        return (process.returncode, out.read().decode(errors="replace"), usage.ru_maxrss,
                max(disk, folder_bytes(tmp)), os.listdir(tmp))

    def test_rows(self):
        zeros = 64 << 20
        bomb = io.BytesIO()
        with zipfile.ZipFile(bomb, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("doc.txt", bytes(zeros))
        rows = [
            # (label, what is done to the site, verify's extra arguments, the file named, the
            #  cause, the most TMPDIR may hold)
            # The index: its stated size bounds it.
            ("endless index", lambda: self.name_index(2000, "0" * 64, self.host + "/endless"),
             [], "(index)", "larger than its stated size", self.DISK_BOUND),
            ("index announced longer",
             lambda: self.name_index(2000, "0" * 64, self.host + "/endless?cl=300000000"),
             [], "(index)", "announced larger than its stated size", self.DISK_BOUND),
            # A file the index lists: its size bounds it, a package's within what that size can
            # take zipped.
            ("endless file", lambda: self.set_url("raw.bin", self.host + "/endless"), [],
             "raw.bin", "larger than its stated size", self.DISK_BOUND),
            ("file announced longer",
             lambda: self.set_url("raw.bin", self.host + "/endless?cl=300000000"), [],
             "raw.bin", "announced larger than its stated size", self.DISK_BOUND),
            ("endless file at 2 KiB/s",
             lambda: self.set_url("raw.bin", self.host + "/endless?kbps=2"), [], "raw.bin",
             "larger than its stated size", self.DISK_BOUND),
            ("endless package", lambda: self.set_url("doc.txt", self.host + "/endless?as=.zip"),
             [], "doc.txt", "larger than its stated size", self.DISK_BOUND),
            ("package that unpacks to 64 MiB",
             lambda: write(self.served(self.urls()["doc.txt"]), bomb.getvalue()), [],
             "doc.txt", "its first entry unpacks to %d bytes, the index lists %d" % (
                 zeros, self.entry_size("doc.txt")), self.DISK_BOUND),
            # A patch: its listed size bounds it.
            ("endless patch", lambda: self.offer_patch(url=self.host + "/endless"), [],
             "lib.bin", "patch: download failed: larger than its stated size", self.DISK_BOUND),
            ("patch announced longer",
             lambda: self.offer_patch(url=self.host + "/endless?cl=300000000"), [], "lib.bin",
             "patch: download failed: announced larger than its stated size", self.DISK_BOUND),
            # --deep: a patch served as listed, but no frame for the file it is listed for. It
            # may take its listed size on disk, never in memory.
            ("64 MiB that are no frame", lambda: self.offer_patch(bytes(zeros)),
             ["--deep", self.site], "lib.bin", "does not begin with a zstd frame header",
             zeros + self.DISK_BOUND),
            ("a frame of 1 GiB", lambda: self.offer_patch(zstd_frame(1 << 30, 30)),
             ["--deep", self.site], "lib.bin",
             "its zstd frame makes 1073741824 bytes, not the %d listed" % self.entry_size(
                 "lib.bin"), self.DISK_BOUND),
            # The window a frame claims sets nothing aside: a patch decodes in one call into
            # its result mapped at the listed size, so a 2 GiB window is judged, within the
            # memory bound, by what the frame makes (here none of the listed bytes).
            ("a frame claiming a 2 GiB window",
             lambda: self.offer_patch(zstd_frame(self.entry_size("lib.bin"), 31)),
             ["--deep", self.site], "lib.bin", "the patch does not apply: ",
             self.DISK_BOUND),
            ("a frame cut short",
             lambda: self.offer_patch(self.real_patch()[:len(self.real_patch()) // 2]),
             ["--deep", self.site], "lib.bin", "its zstd frame is cut short", self.DISK_BOUND),
            ("data after the frame", lambda: self.offer_patch(self.real_patch() + bytes(9)),
             ["--deep", self.site], "lib.bin", "data after its zstd frame", self.DISK_BOUND),
            # One whole frame of the listed size that decodes, to other bytes: held to the
            # entry's digests as a launcher holds it.
            ("a frame that makes other bytes",
             lambda: self.offer_patch(zstd_compressed(bytes(self.entry_size("lib.bin")))),
             ["--deep", self.site], "lib.bin", "the result's digest expected", self.DISK_BOUND),
        ]
        for label, change, extra, named, cause, disk_bound in rows:
            with self.subTest(row=label):
                shutil.rmtree(self.site)
                shutil.copytree(self.pristine, self.site, symlinks=True)
                change()
                status, output, peak_kib, disk, left = self.run_verify(disk_bound, *extra)
                self.assertLess(peak_kib, self.MEMORY_BOUND_KIB, output)
                self.assertNotEqual(status, -signal.SIGXFSZ,
                                    "verify wrote a file past %d bytes" % disk_bound)
                self.assertLess(disk, disk_bound, output)
                self.assertEqual(status, 1, output)
                bad = [line.split("\t") for line in output.splitlines()
                       if line.startswith(("failed\t", "mismatch\t"))]
                self.assertEqual(len(bad), 1, output)
                self.assertEqual(bad[0][1], named, output)
                self.assertIn(cause, bad[0][3], output)
                self.assertEqual(left, [], "verify left its scratch folder behind")


def zip_shape(path, entries):
    """An archive whose entries are (name, data) in order; a name ending in "/" is a folder."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in entries:
            z.writestr(zipfile.ZipInfo(name, date_time=(2024, 5, 6, 7, 8, 10)), data)


class UnpackAgreesWithTheLauncherTest(Workspace):
    """Archive shapes that unpack and the launcher could judge apart. Each archive is unpacked
    by the tool, then served to a real launcher under an entry whose digest is the content
    meant: unpack succeeds exactly when the launcher installs, and with the same bytes."""

    SHAPES = [
        # (label, entries in order, the content meant)
        ("plain", [("payload.bin", b"payload\n")], b"payload\n"),
        ("folder-first", [("dir/", b""), ("dir/x.bin", b"inside\n")], b""),
        ("in-a-missing-folder", [("sub/deeper/x.bin", b"deep\n")], b"deep\n"),
        ("named-like-the-archive", [("folder-like.zip", b"same name\n")], b"same name\n"),
        ("two-dots", [("../escape.bin", b"escape\n")], b"escape\n"),
        ("empty-second", [("first.bin", b""), ("second.bin", b"second\n")], b""),
    ]

    def test_shapes(self):
        install = os.path.join(self.work, "install")
        served = os.path.join(self.work, "served")
        os.makedirs(install)
        os.makedirs(served)
        shutil.copy2(os.path.join(E2E_BIN, "launcher-loopback"),
                     os.path.join(install, "merovel-launcher"))
        unpacked = {}
        lines = []
        for label, entries, meant in self.SHAPES:
            scratch = os.path.join(self.work, "unpack", label)
            os.makedirs(scratch)
            archive = os.path.join(scratch, "folder-like.zip" if label.startswith("named")
                                   else "pkg.zip")
            zip_shape(archive, entries)
            shutil.copy(archive, os.path.join(served, f"{label}.zip"))
            before = set(os.listdir(scratch))
            result = run("unpack", archive)
            printed = result.stdout.strip()
            unpacked[label] = (result.returncode, read(printed) if result.returncode == 0
                               else None, result.stderr)
            if result.returncode == 0:
                self.assertEqual(os.path.dirname(printed), scratch, label)
                self.assertEqual(len(set(os.listdir(scratch)) - before), 1, label)
            self.assertEqual(read(archive), read(os.path.join(served, f"{label}.zip")), label)
            lines.append(f"{md5(meant)} {label}.bin "
                         f"http://127.0.0.1:{PORT}/{label}.zip".encode())
        write(os.path.join(served, "qtpd", "main.asp"),
              b"<html>shapes</html>\r\n[HTML_END]\r\n[FILE_LIST_BEGIN]\r\n" +
              b"".join(line + b"\r\n" for line in lines) + b"[FILE_LIST_END]\r\n")
        server = Nginx(served, PORT)
        server.start()
        self.addCleanup(server.stop)
        launcher = start_launcher(os.path.join(install, "merovel-launcher"), self.work)
        _, err = launcher.communicate(timeout=120)
        self.assertEqual(launcher.returncode, 0, err.decode(errors="replace"))
        self.assertIn(MANIFEST_REQUEST, server.requests())
        for label, _, meant in self.SHAPES:
            with self.subTest(shape=label):
                status, content, stderr = unpacked[label]
                path = os.path.join(install, f"{label}.bin")
                installed = read(path) if os.path.exists(path) else None
                self.assertEqual(status == 0, installed is not None,
                                 f"unpack exited {status} ({stderr.strip()}); the launcher "
                                 f"installed {installed!r}")
                self.assertEqual(content, installed)
                if status != 0:
                    self.assertIn("pkg.zip", stderr)
        self.assertFalse(os.path.exists(os.path.join(self.work, "unpack", "escape.bin")))


if __name__ == "__main__":
    unittest.main()
