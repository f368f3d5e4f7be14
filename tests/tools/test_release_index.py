"""What publish offers beyond the file list: files served zipped only when that is smaller,
the release index the manifest names (size and SHA-256 of every entry), patches from the
versions of the last K releases, the expiry line; and verify, prune and check on them."""
import datetime
import hashlib
import os
import random
import re
import subprocess
import unittest
import zipfile

from nginx import Nginx
from test_release_tool import BASE, Workspace, entries, run, site_path, write

PORT = int(os.environ["MEROVEL_TEST_PORT"])
INDEX_LINE = re.compile(
    rb"^<!-- merovel-index: sha256=([0-9a-f]{64}) size=(\d+) url=(\S+) -->\r$", re.M)


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def md5(data):
    return hashlib.md5(data).hexdigest()


def noise(seed, size):
    return random.Random(seed).randbytes(size)


def edited(data, seed, edits=4):
    """`data` with a few short runs of bytes changed, as a rebuilt binary differs."""
    rng = random.Random(seed)
    out = bytearray(data)
    for _ in range(edits):
        at = rng.randrange(len(out) - 64)
        out[at:at + 16] = rng.randbytes(16)
    return bytes(out)


class IndexWorkspace(Workspace):
    def index(self, manifest=None):
        """(reference, parsed index) of the manifest: reference is (sha256, size, url)."""
        manifest = self.manifest() if manifest is None else manifest
        found = INDEX_LINE.search(manifest)
        self.assertIsNotNone(found, manifest)
        sha, size, url = found.group(1).decode(), int(found.group(2)), found.group(3).decode()
        text = self.served(url)
        lines = text.decode("ascii").split("\n")
        self.assertEqual(lines[-1], "")
        self.assertEqual(lines[0], "merovel-index 1")
        release = int(lines[1].split(" ")[1])
        parsed = []
        for line in lines[2:-1]:
            kind, *fields = line.split(" ")
            if kind == "entry":
                parsed.append({"md5": fields[0], "size": int(fields[1]), "sha256": fields[2],
                               "path": fields[3], "patches": []})
            else:
                self.assertEqual(kind, "patch")
                parsed[-1]["patches"].append({"from": fields[0], "size": int(fields[1]),
                                              "sha256": fields[2], "url": fields[3]})
        return (sha, size, url, text), release, parsed

    def patches_of(self, path):
        (_, _, _, _), _, parsed = self.index()
        (entry,) = [e for e in parsed if e["path"] == path]
        return entry["patches"]


class ServedFormTest(IndexWorkspace):
    def test_zipped_when_that_is_smaller_raw_otherwise(self):
        files = {
            "text.txt": (b"the same line again and again\n" * 400, ".zip"),
            "noise.bin": (noise(1, 20000), ""),        # deflate cannot shrink it
            "tiny.txt": (b"x", ""),                    # the package's headers outweigh it
            "bin/tool": ((noise(2, 3000), 0o755), ".zip"),  # executable: always packaged
        }
        self.release({name: data for name, (data, _) in files.items()})
        self.publish()
        urls = {local: url for _, local, url in entries(self.manifest())}
        for name, (data, suffix) in files.items():
            content = data[0] if isinstance(data, tuple) else data
            url = urls[name.replace("/", "\\")]
            with self.subTest(name=name):
                self.assertEqual(url.endswith(".zip"), suffix == ".zip", url)
                self.assertEqual(self.installed_content(url), content)
                if suffix and name == "text.txt":
                    self.assertLess(len(self.served(url)), len(content))
                    with zipfile.ZipFile(os.path.join(self.site, site_path(url))) as z:
                        self.assertEqual(z.infolist()[0].compress_type, zipfile.ZIP_DEFLATED)


class IndexTest(IndexWorkspace):
    def test_index_names_size_and_sha256_of_every_entry(self):
        # A GBK name with a percent sign: the index writes its bytes escaped.
        files = {"数据+100%.txt": b"gbk named\n" * 50, "a/b.bin": noise(3, 5000),
                 "empty.dat": b""}
        self.release(files)
        self.publish()
        manifest = self.manifest()
        (sha, size, url, text), release, parsed = self.index(manifest)
        self.assertEqual(sha256(text), sha)
        self.assertEqual(len(text), size)
        self.assertEqual(site_path(url), site_path(BASE + "/index/" + sha + ".txt"))
        self.assertEqual(release, 1)
        listed = entries(manifest)
        self.assertEqual(len(parsed), len(listed))
        for entry, (digest, local, served_url) in zip(parsed, listed):
            with self.subTest(local=local):
                content = self.installed_content(served_url)
                self.assertEqual(entry["md5"], digest)
                self.assertEqual(entry["size"], len(content))
                self.assertEqual(entry["sha256"], sha256(content))
                self.assertEqual(entry["patches"], [])
                # Byte for byte the manifest's path, every byte outside 0x21..0x7E and '%'
                # escaped as %XX in uppercase.
                local_bytes = local.encode(errors="surrogateescape")
                self.assertEqual(entry["path"], "".join(
                    chr(b) if 0x21 <= b <= 0x7e and b != 0x25 else "%%%02X" % b
                    for b in local_bytes))
        self.assertIn("%CA%FD%BE%DD+100%25.txt", text.decode())
        # The line sits in the page part, just before the marker.
        page = manifest.split(b"[HTML_END]")[0]
        self.assertTrue(page.endswith(INDEX_LINE.search(manifest).group(0) + b"\n"))

    def test_expires_line_only_when_asked(self):
        self.release({"a.txt": b"a"})
        self.publish()
        self.assertNotIn(b"merovel-expires", self.manifest())
        key = os.path.join(self.work, "key")
        self.assertEqual(run("keygen", "--out", key).returncode, 0)
        before = datetime.datetime.now(datetime.timezone.utc)
        self.publish("--expires", "10", "--sign-key", key)
        manifest = self.manifest()
        found = re.search(rb"^<!-- merovel-expires: (\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ) -->\r$",
                          manifest, re.M)
        self.assertIsNotNone(found, manifest)
        expires = datetime.datetime.strptime(found.group(1).decode(), "%Y-%m-%dT%H:%M:%SZ")
        expires = expires.replace(tzinfo=datetime.timezone.utc)
        self.assertLess(abs((expires - before - datetime.timedelta(days=10)).total_seconds()), 60)
        # Both lines come before the signature line, whose release number (the first signed
        # one, though the site's second manifest) the index carries.
        lines = manifest.split(b"\r\n")
        at = {k: next(i for i, l in enumerate(lines) if k in l)
              for k in (b"merovel-index:", b"merovel-expires:", b"merovel-signature:")}
        self.assertEqual(at[b"merovel-expires:"], at[b"merovel-index:"] + 1)
        self.assertEqual(at[b"merovel-signature:"], at[b"merovel-expires:"] + 1)
        self.assertIn(b"release=1 ", lines[at[b"merovel-signature:"]])
        self.assertEqual(self.index()[1], 1)
        live = os.path.join(self.site, "qtpd", "main.asp")
        result = run("check", "--root", self.root, "--index", live)
        self.assertEqual(result.returncode, 0, result.stderr)
        out = result.stdout.decode().splitlines()
        self.assertEqual(out[0].split("\t")[:2], ["index", self.index()[0][0]])
        self.assertEqual(out[1], "expires\t%s\tvalid" % found.group(1).decode())
        self.assertEqual(out[2:], ["current\ta.txt"])
        # Without --index the entries stand alone, as scripts reading them expect.
        self.assertEqual(run("check", "--root", self.root, live).stdout, b"current\ta.txt\n")

    def test_a_page_with_lone_cr_line_ends_keeps_its_lines_usable(self):
        # publish puts its lines after the page's last line end before [HTML_END], whichever
        # it is; the launcher and check must find them there.
        self.release({"a.txt": b"a"})
        page = os.path.join(self.work, "page.htm")
        write(page, b"<html>\r<body>x</body>\r[HTML_END]\r")
        key = os.path.join(self.work, "key")
        self.assertEqual(run("keygen", "--out", key).returncode, 0)
        self.publish("--page", page, "--expires", "10", "--sign-key", key)
        found = re.search(rb"</body>\r<!-- merovel-index: sha256=([0-9a-f]{64}) ", self.manifest())
        self.assertIsNotNone(found, self.manifest())
        live = os.path.join(self.site, "qtpd", "main.asp")
        result = run("check", "--root", self.root, "--index", live)
        self.assertEqual(result.returncode, 0, result.stderr)
        out = result.stdout.decode().splitlines()
        self.assertEqual(out[0].split("\t")[:2], ["index", found.group(1).decode()])
        self.assertRegex(out[1], r"^expires\t\S+\tvalid$")
        self.assertEqual(out[2:], ["current\ta.txt"])

    def test_bad_arguments_get_the_usage(self):
        self.release({"a.txt": b"a"})
        page = os.path.join(self.work, "page.htm")
        write(page, b"<!-- merovel-index: sha256=x -->\r\n")
        cases = [(["--patches", "-1"], "--patches -1: a number of earlier releases from 0 to 8"),
                 (["--patches", "9"], "--patches 9"), (["--patches", "03"], "--patches 03"),
                 (["--expires", "0"], "--expires 0: a number of days from 1 to 36500"),
                 (["--expires", "36501"], "--expires 36501"), (["--expires", "1d"], "1d")]
        for extra, message in cases:
            with self.subTest(extra=extra):
                result = self.publish(*extra, check=False)
                self.assertEqual(result.returncode, 2)
                self.assertIn(message, result.stderr.decode())
                self.assertIn("usage: merovel-release publish", result.stderr.decode())
        result = self.publish("--page", page, check=False)
        self.assertEqual(result.returncode, 2)
        self.assertIn("merovel-index:", result.stderr.decode())
        self.assertFalse(os.path.exists(self.site))


class PatchTest(IndexWorkspace):
    def publish_versions(self, versions, *extra):
        for files in versions:
            self.release(files)
            self.publish(*extra)

    def test_patches_from_the_last_k_releases_when_small_enough(self):
        v = [noise(10, 60000)]
        for n in range(1, 5):
            v.append(edited(v[-1], n))
        versions = [{"lib.bin": v[n], "same.txt": b"never changes\n",
                     "other.bin": noise(100 + n, 30000)} for n in range(5)]
        self.publish_versions(versions)
        patches = self.patches_of("lib.bin")
        # Releases 2, 3 and 4 (the last three before this one), newest first; not release 1.
        self.assertEqual([p["from"] for p in patches], [md5(v[3]), md5(v[2]), md5(v[1])])
        served = {local: url for _, local, url in entries(self.manifest())}
        served_size = len(self.served(served["lib.bin"]))
        for patch, old in zip(patches, (v[3], v[2], v[1])):
            with self.subTest(old=md5(old)):
                data = self.served(patch["url"])
                self.assertEqual(len(data), patch["size"])
                self.assertEqual(sha256(data), patch["sha256"])
                self.assertEqual(site_path(patch["url"]),
                                 site_path(BASE + "/patches/" + patch["sha256"] + ".zst"))
                self.assertLess(patch["size"] * 10, served_size * 9)
                # The zstd command line applies it to the old file.
                old_path = os.path.join(self.work, "old")
                patch_path = os.path.join(self.work, "patch.zst")
                new_path = os.path.join(self.work, "new")
                write(old_path, old)
                write(patch_path, data)
                subprocess.run(["zstd", "-q", "-f", "-d", "--patch-from=" + old_path,
                                patch_path, "-o", new_path], check=True, timeout=60)
                with open(new_path, "rb") as f:
                    self.assertEqual(f.read(), v[4])
        # A file replaced by unrelated bytes gets no patch (it would not be smaller), an
        # unchanged one needs none.
        self.assertEqual(self.patches_of("other.bin"), [])
        self.assertEqual(self.patches_of("same.txt"), [])

    def test_patch_count_follows_the_option_and_zipped_old_files_serve(self):
        # The old versions are served zipped (compressible text): publish unpacks them.
        text = [b"".join(b"line %d of version %d\n" % (i, n if i % 50 == 0 else 0)
                         for i in range(3000)) for n in range(4)]
        self.publish_versions([{"doc.txt": t} for t in text[:3]], "--patches", "0")
        self.assertEqual(self.patches_of("doc.txt"), [])
        self.release({"doc.txt": text[3]})
        self.publish("--patches", "1")
        (patch,) = self.patches_of("doc.txt")
        self.assertEqual(patch["from"], md5(text[2]))
        self.publish("--patches", "8")  # republished as is: patches from both other versions
        self.assertEqual([p["from"] for p in self.patches_of("doc.txt")],
                         [md5(text[2]), md5(text[1]), md5(text[0])])


class VerifyPruneTest(IndexWorkspace):
    BASE = "http://127.0.0.1:%d/files/r" % PORT

    def setUp(self):
        super().setUp()
        v = [noise(20, 50000)]
        for n in range(1, 4):
            v.append(edited(v[-1], n))
        self.versions = v
        for n, data in enumerate(v):
            self.release({"lib.bin": data, "n.txt": b"%d\n" % n})
            self.publish(base=self.BASE)

    def verify(self, *extra):
        with Nginx(self.site, port=PORT):
            return run("verify", *extra, "http://127.0.0.1:%d/" % PORT)

    def test_verify_checks_index_and_patches(self):
        patches = self.patches_of("lib.bin")
        self.assertEqual(len(patches), 3)
        for extra in ((), ("--deep", self.site)):
            with self.subTest(extra=extra):
                result = self.verify(*extra)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertIn(b"2 file(s) and 3 patch(es) checked", result.stdout)

        # A patch served with other bytes of the same length.
        path = os.path.join(self.site, site_path(patches[1]["url"]))
        with open(path, "rb") as f:
            good = f.read()
        write(path, good[:-5] + bytes(b ^ 0xff for b in good[-5:]))
        result = self.verify()
        self.assertEqual(result.returncode, 1)
        self.assertRegex(result.stdout.decode(),
                         r"failed\tlib\.bin\t%s\tpatch: served" % re.escape(patches[1]["url"]))
        write(path, good)

        # With --deep, an old file that no longer gives its MD5 is named.
        with open(os.path.join(self.site, ".merovel-release", "manifests", "000002.asp"),
                  "rb") as f:
            (url,) = [e[2] for e in entries(f.read()) if e[1] == "lib.bin"]
        old = os.path.join(self.site, site_path(url))
        with open(old, "rb") as f:
            old_bytes = f.read()
        write(old, old_bytes[:-1] + bytes([old_bytes[-1] ^ 1]))
        result = self.verify("--deep", self.site)
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"does not give MD5", result.stdout)
        write(old, old_bytes)

        # An index whose bytes differ from what the manifest names.
        (sha, size, url, text), _, _ = self.index()
        index_path = os.path.join(self.site, site_path(url))
        write(index_path, text.replace(b"merovel-index 1", b"merovel-index 2"))
        result = self.verify()
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"failed\t(index)\t" + url.encode(), result.stdout)

    def test_prune_keeps_every_index_and_patch_a_kept_release_needs(self):
        history = os.path.join(self.site, ".merovel-release", "manifests")
        manifests = []
        for name in sorted(os.listdir(history)):
            with open(os.path.join(history, name), "rb") as f:
                manifests.append(f.read())
        needed = [self.index(m)[2] for m in manifests]
        patch_files = lambda n: {site_path(p["url"]) for e in needed[n] for p in e["patches"]}
        index_file = lambda m: site_path(INDEX_LINE.search(m).group(3).decode())
        self.assertTrue(patch_files(2) and patch_files(3))
        result = run("prune", "--out", self.site, "--keep", "2")
        self.assertEqual(result.returncode, 0, result.stderr)
        for n in (2, 3):
            for path in patch_files(n) | {index_file(manifests[n])}:
                with self.subTest(kept=path):
                    self.assertTrue(os.path.isfile(os.path.join(self.site, path)))
        gone = (patch_files(1) - patch_files(2) - patch_files(3)) | {
            index_file(manifests[0]), index_file(manifests[1])}
        self.assertTrue(gone)
        for path in gone:
            with self.subTest(removed=path):
                self.assertFalse(os.path.exists(os.path.join(self.site, path)))
        result = self.verify("--deep", self.site)
        self.assertEqual(result.returncode, 1)  # patches from releases whose files went
        self.assertIn(b"no kept manifest names the old file", result.stdout)


class PatchWorthTest(IndexWorkspace):
    def test_a_patch_no_smaller_than_the_served_package_is_not_offered(self):
        # half.bin is half noise, half zeros: its package is about half its size, and a patch
        # from an earlier version with other noise is about as large as the package.
        half = [noise(30 + n, 40000) + bytes(40000) for n in range(2)]
        lib = [noise(40, 60000)]
        lib.append(edited(lib[0], 1))
        for n in range(2):
            self.release({"half.bin": half[n], "lib.bin": lib[n]})
            self.publish()
        served = {local: url for _, local, url in entries(self.manifest())}
        self.assertTrue(served["half.bin"].endswith(".zip"), served["half.bin"])
        package = len(self.served(served["half.bin"]))
        old_path = os.path.join(self.work, "old")
        new_path = os.path.join(self.work, "new")
        patch_path = os.path.join(self.work, "patch.zst")
        write(old_path, half[0])
        write(new_path, half[1])
        subprocess.run(["zstd", "-q", "-f", "-19", "--single-thread", "--patch-from=" + old_path,
                        new_path, "-o", patch_path], check=True, capture_output=True,
                       timeout=60)
        patch = os.path.getsize(patch_path)
        # What the rule is about: smaller than the raw file, not than what is downloaded.
        self.assertLess(patch * 10, len(half[1]) * 9)
        self.assertGreater(patch * 10, package * 9)
        self.assertEqual(self.patches_of("half.bin"), [])
        # The same publish does offer a patch where it saves the download.
        self.assertEqual([p["from"] for p in self.patches_of("lib.bin")], [md5(lib[0])])


class VerifyIndexEntriesTest(IndexWorkspace):
    BASE = "http://127.0.0.1:%d/files/r" % PORT

    def setUp(self):
        super().setUp()
        self.files = {"a.txt": b"first\n" * 10, "b.bin": noise(50, 4000)}
        self.release(self.files)
        self.publish(base=self.BASE)

    def verify_with_index(self, change):
        """verify against the site with its index text changed by `change`, served under its
        own SHA-256 and named by the manifest with its size: only what it lists is wrong. The
        output, and the changed index's URL."""
        manifest = self.manifest()
        (sha, size, url, text), _, _ = self.index(manifest)
        changed = change(text)
        self.assertNotEqual(changed, text)
        url = url.replace(sha, sha256(changed))
        write(os.path.join(self.site, site_path(url)), changed)
        line = INDEX_LINE.search(manifest).group(0)
        write(os.path.join(self.site, "qtpd", "main.asp"), manifest.replace(
            line, line.replace(sha.encode(), sha256(changed).encode())
            .replace(b" size=%d " % size, b" size=%d " % len(changed))))
        with Nginx(self.site, port=PORT):
            return run("verify", "http://127.0.0.1:%d/" % PORT), url

    def test_verify_holds_each_entry_to_the_index(self):
        def line_of(text, path):
            (found,) = [l for l in text.split(b"\n") if l.endswith(b" " + path)]
            return found

        def without(text, path):
            return text.replace(line_of(text, path) + b"\n", b"")

        def with_field(text, path, field, value):
            old = line_of(text, path)
            fields = old.split(b" ")
            fields[field] = value
            return text.replace(old, b" ".join(fields))

        b = self.files["b.bin"]
        served = {local: url for _, local, url in entries(self.manifest())}
        cases = [
            # (what, change of the index text, line expected on standard output)
            ("an entry left out", lambda t: without(t, b"b.bin"),
             "failed\t(index)\t{index}\t1 entries for the manifest's 2"),
            ("an entry added",
             lambda t: t + b"entry %s 1 %s c.txt\n" % (md5(b"c").encode(), sha256(b"c").encode()),
             "failed\t(index)\t{index}\t3 entries for the manifest's 2"),
            ("another path in place of one", lambda t: with_field(t, b"b.bin", 4, b"c.bin"),
             "failed\t(index)\t{index}\tentry 2 is not the manifest's b.bin"),
            ("another MD5 for one", lambda t: with_field(t, b"a.txt", 1, md5(b"x").encode()),
             "failed\t(index)\t{index}\tentry 1 is not the manifest's a.txt"),
            ("another SHA-256 for a file",
             lambda t: with_field(t, b"b.bin", 3, sha256(b"x").encode()),
             "mismatch\tb.bin\t%s\tserved %d bytes with SHA-256 %s, the index lists %d bytes "
             "with %s" % (served["b.bin"], len(b), sha256(b), len(b), sha256(b"x"))),
            # A listed size above the served one (below it, the download is cut off early).
            ("a larger size for a file", lambda t: with_field(t, b"b.bin", 2, b"4001"),
             "mismatch\tb.bin\t%s\tserved %d bytes with SHA-256 %s, the index lists 4001 "
             "bytes with %s" % (served["b.bin"], len(b), sha256(b), sha256(b))),
        ]
        for what, change, expected in cases:
            with self.subTest(what):
                result, index_url = self.verify_with_index(change)
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertIn(expected.format(index=index_url),
                              result.stdout.decode().splitlines())
            self.doCleanups()
            self.setUp()


if __name__ == "__main__":
    unittest.main()
