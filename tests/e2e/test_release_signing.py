"""merovel-release keygen, publish --sign-key and check --key, with the signature checked by an
independent implementation (openssl) over the bytes the launcher covers."""
import base64
import os
import re
import shutil
import stat
import subprocess
import tempfile
import unittest

BIN = os.environ["MEROVEL_BIN"]
RELEASE_TOOL = os.path.join(BIN, "merovel-release")
# An Ed25519 SubjectPublicKeyInfo is this prefix and the 32 key bytes.
ED25519_SPKI_PREFIX = bytes.fromhex("302a300506032b6570032100")
SIGNATURE = re.compile(rb"<!-- merovel-signature: release=(\d+) sig=([A-Za-z0-9+/=]{88}) -->")


def tool(*args, check=True):
    return subprocess.run([RELEASE_TOOL, *args], capture_output=True, text=True, check=check)


def openssl_verifies(public_key_b64, message, signature, folder):
    paths = {name: os.path.join(folder, name) for name in ("key.der", "message", "sig")}
    contents = {"key.der": ED25519_SPKI_PREFIX + base64.b64decode(public_key_b64),
                "message": message, "sig": signature}
    for name, data in contents.items():
        with open(paths[name], "wb") as f:
            f.write(data)
    result = subprocess.run(["openssl", "pkeyutl", "-verify", "-pubin", "-keyform", "DER",
                             "-inkey", paths["key.der"], "-rawin", "-in", paths["message"],
                             "-sigfile", paths["sig"]], capture_output=True)
    return result.returncode == 0


class ReleaseSigningTest(unittest.TestCase):

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="merovel-signing-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.root = os.path.join(self.work, "release")
        os.makedirs(self.root)
        with open(os.path.join(self.root, "qtpdmain.exe"), "wb") as f:
            f.write(b"main program\n")
        self.site = os.path.join(self.work, "site")
        self.manifest = os.path.join(self.site, "qtpd", "main.asp")
        self.key_file = os.path.join(self.work, "publisher.key")
        self.public_key = tool("keygen", "--out", self.key_file).stdout.strip()

    def publish(self, *extra, check=True):
        return tool("publish", "--root", self.root, "--base-url", "http://example.test/files",
                    "--out", self.site, "--sign-key", self.key_file, *extra, check=check)

    def read_manifest(self):
        with open(self.manifest, "rb") as f:
            return f.read()

    def test_keygen_writes_a_private_file_once(self):
        mode = stat.S_IMODE(os.stat(self.key_file).st_mode)
        self.assertEqual(mode, 0o600)
        self.assertEqual(len(base64.b64decode(self.public_key, validate=True)), 32)
        with open(self.key_file) as f:
            self.assertIn(f"\npublic {self.public_key}\n", f.read())
        with open(self.key_file, "rb") as f:
            before = f.read()
        again = tool("keygen", "--out", self.key_file, check=False)
        self.assertNotEqual(again.returncode, 0)
        self.assertIn(self.key_file, again.stderr)
        self.assertEqual(again.stdout, "")
        with open(self.key_file, "rb") as f:
            self.assertEqual(f.read(), before)
        other = tool("keygen", "--out", os.path.join(self.work, "other.key")).stdout.strip()
        self.assertNotEqual(other, self.public_key)
        for args in ([], ["--out"], ["--out", "x", "y"], ["--file", "x"]):
            with self.subTest(args=args):
                result = tool("keygen", *args, check=False)
                self.assertEqual(result.returncode, 2)
                self.assertIn("usage: merovel-release keygen", result.stderr)

    def test_signature_covers_all_but_its_value_and_verifies_independently(self):
        self.publish()
        text = self.read_manifest()
        match = SIGNATURE.search(text)
        self.assertIsNotNone(match)
        # The line stands right before the marker, at the end of the page part.
        self.assertIn(match.group(0) + b"\r\n[HTML_END]\r\n", text)
        covered = text[:match.start(2)] + text[match.end(2):]
        signature = base64.b64decode(match.group(2))
        self.assertTrue(openssl_verifies(self.public_key, covered, signature, self.work))
        self.assertFalse(openssl_verifies(self.public_key, covered + b"\n", signature, self.work))

    def test_release_numbers(self):
        steps = [
            # (extra publish arguments, release expected or None when refused)
            ([], 1),
            ([], 2),
            (["--release", "10"], 10),
            (["--release", "10"], 10),
            ([], 11),
            (["--release", "9"], None),
        ]
        for extra, expected in steps:
            with self.subTest(extra=extra, expected=expected):
                before = self.read_manifest() if os.path.exists(self.manifest) else None
                result = self.publish(*extra, check=False)
                if expected is None:
                    self.assertEqual(result.returncode, 1)
                    self.assertIn(self.manifest, result.stderr)
                    self.assertEqual(self.read_manifest(), before)
                    continue
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(int(SIGNATURE.search(self.read_manifest()).group(1)), expected)

    def test_bad_signing_arguments(self):
        broken_key = os.path.join(self.work, "broken.key")
        with open(broken_key, "w") as f:
            f.write("merovel-release Ed25519 secret key\nsecret AAAA\npublic AAAA\n")
        cases = [
            (["--release", "0"], 2, "--release 0"),
            (["--release", "01"], 2, "--release 01"),
            (["--release", "x"], 2, "--release x"),
            (["--release"], 2, "--release"),
            (["--sign-key", broken_key], 1, broken_key),
            (["--sign-key", os.path.join(self.work, "missing.key")], 1, "missing.key"),
        ]
        for extra, status, named in cases:
            with self.subTest(extra=extra):
                result = self.publish(*extra, check=False)
                self.assertEqual(result.returncode, status)
                self.assertIn(named, result.stderr)
                self.assertFalse(os.path.exists(self.manifest))
        unsigned_release = tool("publish", "--root", self.root, "--base-url",
                                "http://example.test/f", "--out", self.site, "--release", "3",
                                check=False)
        self.assertEqual(unsigned_release.returncode, 2)

    def test_check_reports_the_signature(self):
        self.publish("--release", "4")
        good = self.read_manifest()
        other = tool("keygen", "--out", os.path.join(self.work, "other.key")).stdout.strip()
        tampered = os.path.join(self.work, "tampered.asp")
        with open(tampered, "wb") as f:
            f.write(good.replace(b"Merovel update", b"Merovel Update"))
        cases = [
            # (manifest, keys, status, first line of the output)
            (self.manifest, [self.public_key], 0, "signature\tgood\trelease 4"),
            (self.manifest, [other, self.public_key], 0, "signature\tgood\trelease 4"),
            (self.manifest, [other], 2, "signature\tbad\t"),
            (tampered, [self.public_key], 2, "signature\tbad\t"),
        ]
        for manifest, keys, status, first in cases:
            with self.subTest(manifest=manifest, keys=keys):
                args = ["check", "--root", self.root, manifest]
                for key in keys:
                    args += ["--key", key]
                result = tool(*args, check=False)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertTrue(result.stdout.startswith(first), result.stdout)
                if status == 0:
                    self.assertEqual(result.stdout.splitlines()[1:], ["current\tqtpdmain.exe"])
                else:
                    self.assertIn(manifest, result.stderr)
        for key in ("", "AAAA", self.public_key[:-1]):
            with self.subTest(key=key):
                result = tool("check", "--root", self.root, self.manifest, "--key", key,
                              check=False)
                self.assertEqual(result.returncode, 2)
                self.assertIn("usage: merovel-release check", result.stderr)


if __name__ == "__main__":
    unittest.main()
