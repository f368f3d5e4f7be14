"""The manifest over https: a launcher built with MEROVEL_UPDATE_SCHEME=https against nginx with
certificates from test authorities made here with openssl.

The launcher trusts only the system's certificate store and has no switch to stop verifying.
For the runs that must succeed, the test CA is made the system's store for the launcher's
process alone: the launcher runs in a mount namespace of its own (unshare -m) in which a folder
holding just the test CA is bind-mounted over /etc/ssl/certs. The machine's real store is not
touched, and nothing in the launcher knows about the test."""
import os
import shutil
import subprocess
import tempfile
import time
import unittest

from e2e import MANIFEST_REQUEST, RECORDER, console_env, read, write
from nginx import Nginx

BIN = os.environ["MEROVEL_BIN"]
E2E_BIN = os.environ["MEROVEL_E2E_BIN"]
PORT = int(os.environ["MEROVEL_TLS_TEST_PORT"])
RELEASE_TOOL = os.path.join(BIN, "merovel-release")
SYSTEM_STORE = "/etc/ssl/certs"


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


def make_ca(folder, name):
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
            "-keyout", f"{name}.key", "-out", f"{name}.pem", "-subj", f"/CN=Merovel test {name}",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=folder)


def make_server_cert(folder, name, ca, address):
    with open(os.path.join(folder, f"{name}.ext"), "w") as f:
        f.write(f"subjectAltName=IP:{address}\nextendedKeyUsage=serverAuth\n")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{name}.key",
            "-out", f"{name}.csr", "-subj", f"/CN={address}", cwd=folder)
    openssl("x509", "-req", "-in", f"{name}.csr", "-CA", f"{ca}.pem", "-CAkey", f"{ca}.key",
            "-CAcreateserial", "-days", "2", "-out", f"{name}.pem", "-extfile", f"{name}.ext",
            cwd=folder)
    return os.path.join(folder, f"{name}.pem"), os.path.join(folder, f"{name}.key")


class HttpsManifestTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.pki = tempfile.mkdtemp(prefix="merovel-pki-")
        os.chmod(cls.pki, 0o755)
        make_ca(cls.pki, "ca")
        make_ca(cls.pki, "other-ca")
        cls.trusted = make_server_cert(cls.pki, "server", "ca", "127.0.0.1")
        cls.untrusted = make_server_cert(cls.pki, "stranger", "other-ca", "127.0.0.1")
        cls.wrong_name = make_server_cert(cls.pki, "elsewhere", "ca", "127.0.0.2")
        # The store the launcher sees in its namespace: the test CA only.
        cls.store = os.path.join(cls.pki, "store")
        os.makedirs(cls.store)
        shutil.copy(os.path.join(cls.pki, "ca.pem"),
                    os.path.join(cls.store, "ca-certificates.crt"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.pki, ignore_errors=True)

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="merovel-https-")
        os.chmod(self.work, 0o755)
        self.addCleanup(shutil.rmtree, self.work, True)
        self.site = os.path.join(self.work, "site")
        self.install = os.path.join(self.work, "install")
        os.makedirs(self.install)
        shutil.copy2(os.path.join(E2E_BIN, "launcher-https"),
                     os.path.join(self.install, "merovel-launcher"))
        release = os.path.join(self.work, "release")
        write(os.path.join(release, "qtpdmain.exe"), RECORDER)
        os.chmod(os.path.join(release, "qtpdmain.exe"), 0o755)
        write(os.path.join(release, "data.bin"), b"release data\n")
        subprocess.run([RELEASE_TOOL, "publish", "--root", release, "--base-url",
                        f"https://127.0.0.1:{PORT}/files", "--out", self.site],
                       check=True, capture_output=True)
        write(os.path.join(self.install, "qtpdmain.exe"), RECORDER)
        os.chmod(os.path.join(self.install, "qtpdmain.exe"), 0o755)

    def run_launcher(self, private_store):
        launcher = os.path.join(self.install, "merovel-launcher")
        command = [launcher]
        if private_store:
            command = ["unshare", "-m", "sh", "-c",
                       f'mount --bind "$1" {SYSTEM_STORE} && exec "$2"', "sh",
                       self.store, launcher]
        result = subprocess.run(command, cwd=self.work, env=console_env(),
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        time.sleep(0.3)  # the main program records its start on its own

    def test_manifest_only_from_a_server_the_store_trusts(self):
        cases = [
            # (what, server certificate, run with the test CA as the store, updates)
            ("certificate from the trusted CA", self.trusted, True, True),
            ("certificate from a CA the store lacks", self.untrusted, True, False),
            ("trusted CA, certificate for another address", self.wrong_name, True, False),
            ("the machine's own store, which lacks the test CA", self.trusted, False, False),
        ]
        manifest_path = os.path.join(self.site, "qtpd", "main.asp")
        for what, cert, private_store, updates in cases:
            with self.subTest(case=what):
                shutil.rmtree(os.path.join(self.install, "data"), ignore_errors=True)
                for name in ("data.bin", "ran-with.txt"):
                    path = os.path.join(self.install, name)
                    if os.path.exists(path):
                        os.remove(path)
                with Nginx(self.site, PORT, tls=cert) as server:
                    self.run_launcher(private_store)
                    time.sleep(0.2)
                    requests = server.requests()
                stored = os.path.join(self.install, "data", "main.htm")
                if updates:
                    self.assertEqual(read(stored), read(manifest_path))
                    self.assertEqual(read(os.path.join(self.install, "data.bin")),
                                     b"release data\n")
                    self.assertEqual(requests[0], MANIFEST_REQUEST)
                else:
                    self.assertEqual(requests, [])
                    self.assertFalse(os.path.exists(stored))
                    self.assertFalse(os.path.exists(os.path.join(self.install, "data.bin")))
                self.assertEqual(read(os.path.join(self.install, "ran-with.txt")), b"run\n")


if __name__ == "__main__":
    unittest.main()
