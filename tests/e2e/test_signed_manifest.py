"""Signed manifests end to end: releases published with --sign-key and served by nginx, and
launchers built with the publisher's keys, with two keys, and with none."""
import glob
import os
import shutil
import subprocess
import time
import unittest

import test_update_pass as base
from e2e import MANIFEST_REQUEST, RECORDER, md5, read, write

HERE = os.path.dirname(os.path.abspath(__file__))
KEYS = os.path.join(HERE, "keys")
MAIN = RECORDER
FOREIGN_MAIN = b"#!/bin/sh\necho foreign > \"$(dirname \"$0\")/foreign.txt\"\n"


def key(name):
    return os.path.join(KEYS, name + ".key")


def replace_once(text, old, new):
    assert text.count(old) >= 1, old
    return text.replace(old, new, 1)


class SignedFixture(base.Fixture):
    """An installation holding the launcher `LAUNCHER` and release 1.0 of a small program."""

    LAUNCHER = "launcher-signed"

    def setUp(self):
        super().setUp()
        shutil.copy2(os.path.join(base.E2E_BIN, self.LAUNCHER),
                     self.installed("merovel-launcher"))
        self.release = os.path.join(self.work, "release")
        self.manifest_path = os.path.join(self.site, "qtpd", "main.asp")

    def publish(self, version, key_name=None, *extra, files=None):
        """Publishes version `version` (its files differ per version, and `files` (path: bytes)
        come beside them) and returns the manifest."""
        shutil.rmtree(self.release, ignore_errors=True)
        write(os.path.join(self.release, "qtpdmain.exe"), MAIN)
        os.chmod(os.path.join(self.release, "qtpdmain.exe"), 0o755)
        write(os.path.join(self.release, "data.bin"), f"data of {version}\n".encode())
        for path, data in (files or {}).items():
            write(os.path.join(self.release, path), data)
        signing = ["--sign-key", key(key_name)] if key_name else []
        subprocess.run([base.RELEASE_TOOL, "publish", "--root", self.release, "--base-url",
                        self.url("files/" + version), "--out", self.site, *signing, *extra],
                       check=True, capture_output=True)
        return read(self.manifest_path)

    def install_version(self, version):
        write(self.installed("qtpdmain.exe"), MAIN)
        os.chmod(self.installed("qtpdmain.exe"), 0o755)
        write(self.installed("data.bin"), f"data of {version}\n".encode())

    def stored(self):
        path = self.installed("data/main.htm")
        return read(path) if os.path.exists(path) else None

    def run_and_wait(self):
        """Runs the launcher; returns its status lines and the requests it made."""
        before = len(self.requests())
        err = self.run_launcher()
        time.sleep(0.3)  # the started main program writes its record on its own
        return err.splitlines(), self.requests()[before:]

    def assert_updated_to(self, version, manifest):
        self.assertEqual(read(self.installed("data.bin")), f"data of {version}\n".encode())
        self.assertEqual(self.stored(), manifest)
        self.assertEqual(read(self.installed("ran-with.txt")), b"run\n")

    def assert_refused(self, lines, requests, stored_before, version):
        """Nothing stored, nothing downloaded, nothing installed, the main program started."""
        self.assertEqual(requests, [MANIFEST_REQUEST])
        self.assertEqual(lines, [base.CHECKING, base.DONE])
        self.assertEqual(self.stored(), stored_before)
        self.assertEqual(read(self.installed("qtpdmain.exe")), MAIN)
        self.assertEqual(read(self.installed("data.bin")), f"data of {version}\n".encode())
        self.assertFalse(os.path.exists(self.installed("foreign.txt")))
        self.assertEqual(read(self.installed("ran-with.txt")), b"run\n")
        self.assertEqual(self.data_folder(), [] if stored_before is None else ["main.htm"])


class SignedLauncherTest(SignedFixture):

    def test_matching_key_updates(self):
        self.install_version("1.0")
        manifest = self.publish("1.1", "a")
        self.assertIn(b"\r\n<!-- merovel-signature: release=1 sig=", manifest)
        self.run_and_wait()
        self.assert_updated_to("1.1", manifest)

    def test_tampered_manifests_change_nothing(self):
        good = self.publish("1.1", "a")
        # What an attacker serves in place of the release: a foreign main program.
        self.serve("evil/qtpdmain.exe", FOREIGN_MAIN)
        real_digest = md5(MAIN).encode()
        evil_digest = md5(FOREIGN_MAIN).encode()
        # Where the release serves it: a folder named by content, packaged for its execute bit.
        real_url = next(line for line in good.split(b"\r\n")
                        if line.split(b" ")[1:2] == [b"qtpdmain.exe"]).split(b" ")[2]
        evil_url = self.url("evil/qtpdmain.exe").encode()
        start = good.index(b"<!-- merovel-signature:")
        line = good[start:good.index(b"\r\n", start) + 2]
        without = good.replace(line, b"")
        other_key = self.publish("1.1", "c")
        unsigned = self.publish("1.1")
        cases = [
            ("digest changed", replace_once(good, real_digest, evil_digest)),
            ("url changed",
             replace_once(replace_once(good, real_url, evil_url), real_digest, evil_digest)),
            ("one page byte changed", replace_once(good, b"Merovel update", b"Merovel Update")),
            ("signature line removed", without),
            ("signature line duplicated", good.replace(line, line + line)),
            ("signature line moved to the top", line + without),
            ("signature line moved after the file list", without + line),
            ("signature line moved into the file list",
             without.replace(b"[FILE_LIST_BEGIN]\r\n", b"[FILE_LIST_BEGIN]\r\n" + line)),
            ("signed by another key", other_key),
            ("not signed", unsigned),
        ]
        for name, text in cases:
            with self.subTest(case=name):
                self.assertNotEqual(text, good)
                shutil.rmtree(self.installed("data"), ignore_errors=True)
                for leftover in ("ran-with.txt", "foreign.txt"):
                    if os.path.exists(self.installed(leftover)):
                        os.remove(self.installed(leftover))
                self.install_version("1.0")
                self.serve("qtpd/main.asp", text)
                lines, requests = self.run_and_wait()
                self.assert_refused(lines, requests, None, "1.0")

    def test_older_release_replayed_after_a_newer_one_is_refused(self):
        self.install_version("1.0")
        first = self.publish("1.1", "a")
        second = self.publish("1.2", "a")
        self.assertIn(b"release=2 ", second)
        self.run_and_wait()
        self.assert_updated_to("1.2", second)

        # The old release's files are still where the old manifest points.
        self.publish("1.1", "a", "--release", "3")
        os.remove(self.installed("ran-with.txt"))
        self.serve("qtpd/main.asp", first)
        lines, requests = self.run_and_wait()
        self.assert_refused(lines, requests, second, "1.2")

        # The same release again, and a newer one, are taken.
        self.serve("qtpd/main.asp", second)
        self.run_and_wait()
        self.assert_updated_to("1.2", second)
        third = self.publish("1.1", "a", "--release", "7")
        self.run_and_wait()
        self.assert_updated_to("1.1", third)


# A release of this many files has a manifest of about 2.6 MiB, 40 times what libgcrypt's own
# EdDSA calls take in one message.
MANY_FILES = 20000


def many_files(count):
    """`count` small files in folders of a thousand."""
    return {f"lib/{i // 1000:02d}/{i:05d}.txt": f"file {i}\n".encode() for i in range(count)}


def with_zero_signature(manifest):
    """`manifest` with its signature replaced by 64 zero bytes: a forgery that needs no key."""
    start = manifest.index(b" sig=") + len(b" sig=")
    return manifest[:start] + b"A" * 86 + b"==" + manifest[start + 88:]


class LargeSignedManifestTest(SignedFixture):
    """Manifests far past 64 KiB, signed or forged, served or planted as data/main.htm."""

    def test_a_release_of_20000_files_is_signed_and_installed(self):
        self.install_version("1.0")
        files = many_files(MANY_FILES)
        manifest = self.publish("1.1", "a", files=files)
        self.assertGreater(len(manifest), 40 * 65536)
        self.run_and_wait()
        self.assert_updated_to("1.1", manifest)
        for path, data in files.items():
            self.assertEqual(read(self.installed(path)), data, path)
        self.assertEqual(self.data_folder(), ["main.htm"])

    def test_a_forged_or_planted_large_manifest_leaves_the_start_to_the_main_program(self):
        # Each row: what data/main.htm holds before the start, whether the server is up, and
        # whether the served release (signed, with 1,000 files: 130 KB) is installed.
        signed = self.publish("1.1", "a", files=many_files(1000))
        self.assertGreater(len(signed), 2 * 65536)
        planted = with_zero_signature(signed.replace(b"release=1 ", b"release=99 "))
        rows = [
            ("served with a zero signature", None, with_zero_signature(signed), False),
            ("planted with a zero signature, a signed release served", planted, signed, True),
            ("planted with a zero signature, no server", planted, None, False),
        ]
        for name, stored, served, installed in rows:
            with self.subTest(case=name):
                shutil.rmtree(self.installed("data"), ignore_errors=True)
                shutil.rmtree(self.installed("lib"), ignore_errors=True)
                if os.path.exists(self.installed("ran-with.txt")):
                    os.remove(self.installed("ran-with.txt"))
                self.install_version("1.0")
                if stored is not None:
                    write(self.installed("data/main.htm"), stored)
                if served is None:
                    self.server.stop()
                else:
                    self.serve("qtpd/main.asp", served)
                lines, requests = self.run_and_wait()
                if installed:
                    self.assert_updated_to("1.1", signed)
                    self.assertEqual(read(self.installed("lib/00/00999.txt")), b"file 999\n")
                elif served is not None:
                    self.assert_refused(lines, requests, stored, "1.0")
                else:
                    self.assertEqual(read(self.installed("data.bin")), b"data of 1.0\n")
                    self.assertEqual(self.stored(), stored)
                    self.assertEqual(read(self.installed("ran-with.txt")), b"run\n")


class TwoKeyLauncherTest(SignedFixture):
    LAUNCHER = "launcher-two-keys"

    def test_either_key_is_accepted(self):
        self.install_version("1.0")
        for version, key_name in (("1.1", "a"), ("1.2", "b"), ("1.3", "a")):
            with self.subTest(key=key_name):
                manifest = self.publish(version, key_name)
                self.run_and_wait()
                self.assert_updated_to(version, manifest)
        other = self.publish("1.4", "c", "--release", "10")
        stored = self.stored()
        os.remove(self.installed("ran-with.txt"))
        lines, requests = self.run_and_wait()
        self.assertNotEqual(other, stored)
        self.assert_refused(lines, requests, stored, "1.3")


class RequireIndexLauncherTest(SignedFixture):
    """A launcher built to require a release index, serving a signed manifest whose index is gone:
    the index is fetched once a file must be downloaded, and no file is installed without it."""
    LAUNCHER = "launcher-require-index"

    def test_a_signed_manifest_whose_index_cannot_be_used_installs_nothing(self):
        self.install_version("1.0")
        manifest = self.publish("1.1", "a")
        self.assertIn(b"<!-- merovel-index: ", manifest)
        indexes = glob.glob(os.path.join(self.site, "files", "1.1", "index", "*.txt"))
        self.assertEqual(len(indexes), 1)
        os.remove(indexes[0])
        self.run_and_wait()
        self.assertEqual(read(self.installed("data.bin")), b"data of 1.0\n")
        self.assertEqual(read(self.installed("qtpdmain.exe")), MAIN)
        self.assertEqual(read(self.installed("ran-with.txt")), b"run\n")
        log = read(self.installed("data/launcher.log"))
        self.assertIn(b"release index: not used: ", log)
        self.assertIn(b"failed data.bin: no usable release index", log)


class KeylessLauncherTest(SignedFixture):
    LAUNCHER = "launcher-loopback"

    def test_signed_manifest_updates_exactly_as_an_unsigned_one(self):
        runs = {}
        for key_name in (None, "a"):
            with self.subTest(signed=bool(key_name)):
                shutil.rmtree(self.installed("data"), ignore_errors=True)
                self.install_version("1.0")
                manifest = self.publish("1.1", key_name)
                lines, requests = self.run_and_wait()
                self.assert_updated_to("1.1", manifest)
                runs[bool(key_name)] = (lines, requests, sorted(os.listdir(self.install)))
        self.assertEqual(runs[False], runs[True])


if __name__ == "__main__":
    unittest.main()
