"""merovel-release as a publisher meets it: the command line's conventions, and publishing to
a site that clients are using (immutable file names, failures that change nothing, prune)."""
import hashlib
import os
import pty
import re
import shutil
import subprocess
import tempfile
import unittest
import zipfile
from urllib.parse import unquote_to_bytes, urlsplit

BIN = os.environ["MEROVEL_BIN"]
TOOL = os.path.join(BIN, "merovel-release")
BASE = "http://127.0.0.1:9/files/r"
COMMANDS = ["check", "digest", "entries", "prune", "publish", "unpack", "verify"]


def run(*args, **kwargs):
    return subprocess.run([TOOL, *args], capture_output=True, timeout=300, **kwargs)


def write(path, data, mode=None):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    if mode is not None:
        os.chmod(path, mode)


def snapshot(folder, skip=()):
    """Every file below `folder` (relative path -> bytes), leaving out the subfolders in
    `skip`."""
    files = {}
    for top, dirs, names in os.walk(folder):
        dirs[:] = [d for d in dirs if os.path.relpath(os.path.join(top, d), folder) not in skip]
        for name in names:
            path = os.path.join(top, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, folder)] = f.read()
    return files


def entries(manifest_bytes):
    """(digest, local path, url) of every entry line."""
    text = manifest_bytes.decode(errors="surrogateescape")
    section = text.split("[FILE_LIST_BEGIN]\r\n", 1)[1].split("[FILE_LIST_END]", 1)[0]
    return [tuple(line.split(" ")) for line in section.splitlines() if line]


def site_path(url):
    """The file below the site that a server maps `url` to, its name decoded byte for byte."""
    return os.fsdecode(unquote_to_bytes(urlsplit(url).path)).lstrip("/")


def index_files(site, manifest_bytes):
    """The release index a manifest names and every patch that index offers, as site paths:
    what prune must keep for a kept release besides its files."""
    found = re.search(rb"^<!-- merovel-index: sha256=[0-9a-f]{64} size=\d+ url=(\S+) -->\r?$",
                      manifest_bytes, re.M)
    if not found:
        return set()
    index = site_path(found.group(1).decode())
    with open(os.path.join(site, index), "rb") as f:
        lines = f.read().decode().splitlines()
    return {os.path.normpath(index)} | {os.path.normpath(site_path(line.split(" ")[4]))
                                        for line in lines if line.startswith("patch ")}


def content_folder(url, base=BASE):
    """The folder below the base URL that a served file's URL names."""
    return site_path(url)[len(site_path(base)) + 1:].split("/")[0]


class Workspace(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="merovel-release-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.root = os.path.join(self.work, "release")
        self.site = os.path.join(self.work, "site")
        os.makedirs(self.root)

    def release(self, files):
        shutil.rmtree(self.root, ignore_errors=True)
        os.makedirs(self.root)
        for name, data in files.items():
            mode = None
            if isinstance(data, tuple):
                data, mode = data
            write(os.path.join(self.root, name), data, mode)

    def publish(self, *extra, check=True, base=BASE):
        result = run("publish", "--root", self.root, "--base-url", base, "--out", self.site,
                     *extra)
        if check:
            self.assertEqual(result.returncode, 0, result.stderr.decode())
        return result

    def manifest(self):
        with open(os.path.join(self.site, "qtpd", "main.asp"), "rb") as f:
            return f.read()

    def served(self, url):
        with open(os.path.join(self.site, site_path(url)), "rb") as f:
            return f.read()

    def installed_content(self, url):
        """What the launcher installs from a served file: the first entry of a package."""
        data = self.served(url)
        if ".zip" in url:
            with zipfile.ZipFile(os.path.join(self.site, site_path(url))) as z:
                return z.read(z.infolist()[0])
        return data


class HelpAndExitStatusTest(Workspace):
    def test_cases(self):
        missing = os.path.join(self.work, "missing")
        write(os.path.join(self.root, "a.txt"), b"a")
        refused = os.path.join(self.work, "refused.htm")
        write(refused, b"[HTML_END] nothing before the marker")
        inside = os.path.join(self.root, "site")
        cases = [
            # (arguments, exit status, what standard output holds, what standard error holds)
            (["--help"], 0, "exit status:", None),
            (["-h"], 0, "usage: merovel-release COMMAND", None),
            (["help"], 0, "  2  usage error", None),
            (["--version"], 0, re.compile(r"^merovel-release \d+(\.\d+)+\n$"), None),
            (["help", "nothing"], 2, "", "no command 'nothing'"),
            ([], 2, "", "usage: merovel-release COMMAND"),
            (["nothing"], 2, "", "unknown command 'nothing'"),
            (["publish"], 2, "", "usage: merovel-release publish"),
            (["publish", "--root", self.root, "--base-url", BASE, "--out", self.site, "--bogus"],
             2, "", "unknown option '--bogus'"),
            (["publish", "--root", self.root, "--base-url", "ftp://x/", "--out", self.site], 2,
             "", "ftp://x/"),
            (["publish", "--root", self.root, "--base-url", "http://x/a%zz", "--out",
              self.site], 2, "", "http://x/a%zz: its path has a bad %-escape"),
            (["publish", "--root", self.root, "--base-url", "http://x/%2E%2E/%2e%2e/up", "--out",
              self.site], 2, "", "a \"..\" component"),
            (["publish", "--root", missing, "--base-url", BASE, "--out", self.site], 1, "",
             missing + ": not a folder"),
            (["publish", "--root", self.root, "--base-url", BASE, "--out", inside], 2, "",
             "must not lie inside"),
            (["publish", "--root", self.root, "--base-url", BASE, "--out", self.work], 2, "",
             "must not lie inside"),
            (["publish", "--root", self.root, "--base-url", BASE, "--out", self.site,
              "--zip-file", "none.txt"], 2, "", "--zip-file names no file"),
            (["check", "--root", missing, refused], 1, "", missing + ": not a folder"),
            (["check", "--root", self.root, refused], 2, "", "would refuse"),
            (["check", self.root], 2, "", "usage: merovel-release check"),
            (["entries", refused], 2, "", "would refuse"),
            (["entries", missing], 1, "", missing),
            (["digest", missing], 1, "", missing),
            (["prune", "--out", self.site, "--keep", "0"], 2, "", "--keep 0"),
            (["prune", "--out", self.site, "--keep", "x"], 2, "", "--keep x"),
            (["prune", "--out", missing], 1, "", missing + ": not a folder"),
            (["prune"], 2, "", "usage: merovel-release prune"),
            (["verify"], 2, "", "usage: merovel-release verify URL"),
            (["verify", "ftp://127.0.0.1/"], 2, "", "not an http or https URL"),
            (["verify", "http://127.0.0.1:9/"], 1, "", "could not be fetched"),
        ]
        for command in COMMANDS:
            cases.append((["help", command], 0, f"usage: merovel-release {command} ", None))
            cases.append(([command, "--help"], 0, f"usage: merovel-release {command} ", None))
            cases.append(([command, "-h"], 0, "exit status:", None))
        for args, status, out, err in cases:
            with self.subTest(args=args):
                result = run(*args)
                stdout, stderr = result.stdout.decode(), result.stderr.decode()
                self.assertEqual(result.returncode, status, stderr)
                if isinstance(out, re.Pattern):
                    self.assertRegex(stdout, out)
                elif out == "":
                    self.assertEqual(stdout, "")
                else:
                    self.assertIn(out, stdout)
                if err is None:
                    self.assertEqual(stderr, "")
                else:
                    self.assertIn(err, stderr)
        self.assertFalse(os.path.exists(self.site))
        self.assertFalse(os.path.exists(inside))

    def test_general_help_lists_every_command(self):
        stdout = run("--help").stdout.decode()
        for command in COMMANDS:
            self.assertRegex(stdout, rf"\n  {command} ")


class PublishTest(Workspace):
    def test_republish_never_rewrites_a_served_file(self):
        self.release({"a.txt": b"one\n", "lib/core.dat": os.urandom(5000),
                      "keep.txt": b"same in both\n", "pkg.dat": b"packaged one\n"})
        self.publish("--zip-file", "pkg.dat")
        first = self.manifest()
        before = snapshot(self.site, skip={".merovel-release"})
        self.release({"a.txt": b"two\n", "lib/core.dat": os.urandom(5000),
                      "keep.txt": b"same in both\n", "pkg.dat": b"packaged two\n"})
        self.publish("--zip-file", "pkg.dat")
        after = snapshot(self.site, skip={".merovel-release"})
        for path, data in before.items():
            if path != os.path.join("qtpd", "main.asp"):
                with self.subTest(path=path):
                    self.assertEqual(after.get(path), data)
        # Every file the first manifest names still gives its digest; the second manifest
        # names the new contents.
        for manifest in (first, self.manifest()):
            for digest, local, url in entries(manifest):
                with self.subTest(url=url):
                    self.assertEqual(hashlib.md5(self.installed_content(url)).hexdigest(), digest)
        new_urls = {e[1]: e[2] for e in entries(self.manifest())}
        old_urls = {e[1]: e[2] for e in entries(first)}
        self.assertEqual(new_urls["keep.txt"], old_urls["keep.txt"])
        for local in ("a.txt", "lib\\core.dat", "pkg.dat"):
            self.assertNotEqual(new_urls[local], old_urls[local])

    def test_failed_publish_changes_nothing_served(self):
        self.release({"a.txt": b"served\n", "b.txt": b"also served\n"})
        self.publish()
        history = os.path.join(self.site, ".merovel-release", "manifests")

        def name_with_space():
            self.release({"a.txt": b"new\n", "b c.txt": b"no white space in a manifest\n"})

        def full_disk():
            # The site on a small file system: the new release does not fit.
            self.mount("tmpfs", "-t", "tmpfs", "-o", "size=2m")
            self.release({"a.txt": b"new\n", "big.dat": os.urandom(3 << 20)})

        def history_read_only():
            # Every file gets written; keeping the manifest for prune fails at the end.
            self.mount(history, "--bind")
            subprocess.run(["mount", "-o", "remount,ro,bind", history], check=True)
            self.release({"a.txt": b"new\n", "c.txt": b"new file\n"})

        # Each failure ends with the line that says what became of the site.
        as_was = "; the site is as it was"
        for name, arrange, status, last in (
                ("space", name_with_space, 2,
                 r"1 file\(s\) cannot be published as named; nothing written"),
                ("history", history_read_only, 1,
                 r"/manifests/0*2\.asp: cannot be written" + as_was),
                ("full", full_disk, 1, r"[0-9]+ file\(s\) failed" + as_was)):
            with self.subTest(case=name):
                if name == "full":
                    # Publish the old release onto the small file system first.
                    shutil.rmtree(self.site)
                    os.makedirs(self.site)
                    arrange()
                    self.release({"a.txt": b"served\n", "b.txt": b"also served\n"})
                    self.publish()
                    self.release({"a.txt": b"new\n", "big.dat": os.urandom(3 << 20)})
                else:
                    arrange()
                before = snapshot(self.site, skip={".merovel-release"})
                kept = sorted(os.listdir(history))
                result = self.publish(check=False)
                self.assertEqual(result.returncode, status, result.stderr.decode())
                self.assertEqual(result.stdout, b"")
                lines = result.stderr.decode().splitlines()
                self.assertTrue(all(line.startswith("merovel-release publish: ") for line in lines),
                                lines)
                self.assertRegex(lines[-1], last + "$")
                self.assertEqual(snapshot(self.site, skip={".merovel-release"}), before)
                self.assertEqual(sorted(os.listdir(history)), kept)
                self.unmount()

    def mount(self, source, *options):
        target = self.site if source == "tmpfs" else source
        subprocess.run(["mount", *options, source, target], check=True)
        self.mounted = target
        self.addCleanup(subprocess.run, ["umount", "-l", target], capture_output=True)

    def unmount(self):
        target = getattr(self, "mounted", None)
        if target:
            subprocess.run(["umount", target], capture_output=True)
            self.mounted = None

    def test_executable_files_go_out_packaged_with_their_mode(self):
        # The second release changes a mode and nothing else: only a folder named by the
        # package's own bytes serves it.
        for tool_mode in (0o755, 0o700):
            self.release({"bin/tool": (b"#!/bin/sh\necho tool\n", tool_mode),
                          "bin/group-only": (b"x\n", 0o610), "plain.txt": (b"text\n", 0o644)})
            self.publish()
            urls = {e[1]: e[2] for e in entries(self.manifest())}
            self.assertFalse(urls["plain.txt"].endswith(".zip"))
            for local, mode in (("bin\\tool", tool_mode), ("bin\\group-only", 0o610)):
                with self.subTest(file=local, tool_mode=oct(tool_mode)):
                    self.assertTrue(urls[local].endswith(".zip"), urls[local])
                    with zipfile.ZipFile(os.path.join(self.site, site_path(urls[local]))) as z:
                        info = z.infolist()[0]
                        self.assertEqual(info.external_attr >> 16 & 0o7777, mode)
            for url in urls.values():
                with self.subTest(url=url):
                    self.assertEqual(content_folder(url), hashlib.md5(self.served(url)).hexdigest())

    def test_dry_run_lists_changes_and_writes_nothing(self):
        self.release({"same.txt": b"same\n", "changed.txt": b"old\n", "gone.txt": b"12345\n"})
        self.publish()
        before = snapshot(self.site)
        self.release({"same.txt": b"same\n", "changed.txt": b"newer\n",
                      "sub/added.bin": b"x" * 1000})
        result = self.publish("--dry-run")
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.stdout.decode().splitlines(), [
            "change\t6\tchanged.txt",
            "add\t1000\tsub\\added.bin",
            "remove\t6\tgone.txt",
            "dry run: 1 to add (1000 bytes), 1 to change (6 bytes), 1 to remove (6 bytes), "
            "1 unchanged; nothing written",
        ])
        self.assertEqual(snapshot(self.site), before)
        # Against an empty folder everything is new, and the folder stays empty.
        empty = os.path.join(self.work, "empty")
        os.makedirs(empty)
        result = run("publish", "--root", self.root, "--base-url", BASE, "--out", empty,
                     "--dry-run")
        self.assertEqual(result.returncode, 0)
        self.assertIn(b"3 to add (1011 bytes)", result.stdout)
        self.assertEqual(os.listdir(empty), [])

    def test_progress_only_on_a_terminal(self):
        self.release({f"f{i}.bin": os.urandom(1000) for i in range(20)})
        piped = self.publish()
        self.assertEqual(piped.stderr, b"")
        self.assertEqual(len(piped.stdout.splitlines()), 1)
        controller, terminal = pty.openpty()
        try:
            result = subprocess.run([TOOL, "publish", "--root", self.root, "--base-url", BASE,
                                     "--out", self.site], stdout=subprocess.PIPE,
                                    stderr=terminal, timeout=60)
            os.close(terminal)
            terminal = None
            shown = b""
            while True:
                try:
                    chunk = os.read(controller, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                shown += chunk
        finally:
            if terminal is not None:
                os.close(terminal)
            os.close(controller)
        self.assertEqual(result.returncode, 0)
        self.assertIn(b"publishing: 20/20 files", shown)
        self.assertIn(b"MiB", shown)
        self.assertEqual(len(result.stdout.splitlines()), 1)


class CheckTest(Workspace):
    def test_each_entry_gets_the_launchers_decision(self):
        def md5(data):
            return hashlib.md5(data).hexdigest()
        write(os.path.join(self.root, "a.txt"), b"abc")
        write(os.path.join(self.root, "data", "main.htm"), b"the stored manifest")
        os.mkfifo(os.path.join(self.root, "fifo.dat"))
        write(os.path.join(self.root, "twice.txt"), b"the later")
        os.symlink("data/main.htm", os.path.join(self.root, "alias.htm"))
        listed = [
            # (local path, content listed for it, what a launcher would do)
            ("a.txt", b"abc", "current"),
            ("sub\\b.txt", b"new", "update"),
            # Never read: a FIFO would hold the tool as it would hold the launcher.
            ("fifo.dat", b"", "update"),
            ("..\\up.txt", b"x", "skip"),
            ("data\\main.htm", b"x", "skip"),
            # The launcher's own file, whatever it holds.
            ("data/main.htm", b"the stored manifest", "skip"),
            # Of two entries for one file the later decides; the earlier is skipped, not
            # reported as an update the launcher never makes.
            ("twice.txt", b"the earlier", "skip"),
            ("twice.txt", b"the later", "current"),
            # The launcher stores the manifest before it walks the list: by a link, the stored
            # manifest holds this manifest, not what the folder held before.
            ("alias.htm", b"the stored manifest", "skip"),
        ]
        manifest = os.path.join(self.work, "main.asp")
        write(manifest, b"<html></html>\r\n[HTML_END]\r\n[FILE_LIST_BEGIN]\r\n" + b"".join(
            f"{md5(data)} {path} http://127.0.0.1:9/f\r\n".encode() for path, data, _ in listed)
            + b"[FILE_LIST_END]\r\n")
        result = run("check", "--root", self.root, manifest)
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        self.assertEqual(result.stdout.decode().splitlines(),
                         [f"{action}\t{path}" for path, _, action in listed])


class PruneTest(Workspace):
    def named(self, manifest):
        return {os.path.normpath(site_path(e[2])) for e in entries(manifest)}

    def needed(self, manifest):
        return self.named(manifest) | index_files(self.site, manifest)

    def content_files(self):
        return {p for p in snapshot(self.site, skip={".merovel-release"})
                if p != os.path.join("qtpd", "main.asp") and p != "index.html"}

    def test_prune_keeps_what_the_last_manifests_name_and_nothing_else(self):
        manifests = []
        for n in range(4):
            self.release({"shared.txt": b"in every release\n", "version.txt": b"v%d\n" % n,
                          f"only{n}.txt": b"only in release %d\n" % n,
                          "tool": (b"#!/bin/sh\n# %d\n" % (n % 2), 0o755)})
            self.publish()
            manifests.append(self.manifest())
        # Things that are not a release's files, and a leftover of a publish cut short.
        write(os.path.join(self.site, "index.html"), b"the site's own page\n")
        leftover = os.path.join(self.site, "files", "r", "0" * 32, "torn.dat.partial")
        write(leftover, b"half")
        for keep, expected_history in ((3, 3), (2, 2), (1, 1)):
            with self.subTest(keep=keep):
                result = run("prune", "--out", self.site, "--keep", str(keep))
                self.assertEqual(result.returncode, 0, result.stderr)
                expected = set().union(*(self.needed(m) for m in manifests[-keep:]))
                self.assertEqual(self.content_files(), expected)
                self.assertTrue(os.path.exists(os.path.join(self.site, "index.html")))
                self.assertEqual(self.manifest(), manifests[-1])
                self.assertEqual(len(os.listdir(os.path.join(self.site, ".merovel-release",
                                                             "manifests"))), expected_history)
        self.assertFalse(os.path.exists(os.path.dirname(leftover)))

    def test_default_keeps_two_and_dry_run_removes_nothing(self):
        manifests = []
        for n in range(3):
            self.release({"version.txt": b"v%d\n" % n})
            self.publish()
            manifests.append(self.manifest())
        before = snapshot(self.site)
        dry = run("prune", "--out", self.site, "--dry-run")
        self.assertEqual(dry.returncode, 0)
        self.assertEqual(snapshot(self.site), before)
        (doomed,) = self.named(manifests[0])
        self.assertIn(doomed.encode(), dry.stdout)
        result = run("prune", "--out", self.site)
        self.assertEqual(result.returncode, 0)
        self.assertEqual(self.content_files(),
                         self.needed(manifests[1]) | self.needed(manifests[2]))

    def test_names_that_need_escaping_keep_their_files(self):
        # A space is allowed in the base URL's path, escaped; the file names hold a "+", a "%",
        # and Chinese, whose UTF-8 bytes name the served files. Each URL names its file only
        # once decoded.
        base = "http://127.0.0.1:9/release%20files/r"
        for n in range(2):
            self.release({"a+b.txt": b"plus %d\n" % n, "100%.txt": b"percent %d\n" % n,
                          "中文/说明.txt": b"utf-8 %d\n" % n, "价格€.txt": b"euro %d\n" % n})
            self.publish(base=base)
            if n == 0:
                first = self.manifest()
        result = run("prune", "--out", self.site, "--keep", "1")
        self.assertEqual(result.returncode, 0, result.stderr)
        live = entries(self.manifest())
        self.assertEqual(len(live), 4)
        for digest, local, url in live:
            with self.subTest(url=url):
                self.assertEqual(hashlib.md5(self.served(url)).hexdigest(), digest)
        for _, local, url in entries(first):
            with self.subTest(old=url):
                self.assertFalse(os.path.exists(os.path.join(self.site, site_path(url))))

    def test_site_without_history_is_refused(self):
        os.makedirs(os.path.join(self.site, "files"))
        write(os.path.join(self.site, "files", "a" * 32, "x"), b"x")
        result = run("prune", "--out", self.site)
        self.assertEqual(result.returncode, 2)
        self.assertIn(b"no published manifests", result.stderr)
        self.assertTrue(os.path.exists(os.path.join(self.site, "files", "a" * 32, "x")))


if __name__ == "__main__":
    unittest.main()
