"""The launcher's command line: --version says what a launcher was built with, --help what it
does; neither starts a pass, opens a window or writes anything. Every other argument leaves the
start as it is."""
import base64
import http.server
import os
import shutil
import subprocess
import tempfile
import threading
import unittest

from e2e import console_env
from xdisplay import XServer

BIN = os.environ["MEROVEL_BIN"]
E2E_BIN = os.environ["MEROVEL_E2E_BIN"]
SOURCE_DIR = os.environ["MEROVEL_SOURCE_DIR"]
PORT = int(os.environ["MEROVEL_TEST_PORT"])
TLS_PORT = int(os.environ["MEROVEL_TLS_TEST_PORT"])
# The project's version and the default launcher's built-in values, as CMake has them.
VERSION = os.environ["MEROVEL_VERSION"]
DEFAULT_HOST = os.environ["MEROVEL_UPDATE_HOST"]
DEFAULT_SCHEME = os.environ["MEROVEL_UPDATE_SCHEME"]
# The keys come separated by ',' here: ';' would split the test's environment.
DEFAULT_KEYS = [k for k in os.environ.get("MEROVEL_MANIFEST_KEYS", "").split(",") if k]

MISSING = "执行文件未找到,请从官网下载最新版本软件,谢谢 \r\n官网 http://www.example.test"


def fixture_key(name):
    """The public half of a test key as its file holds it, in base64."""
    with open(os.path.join(SOURCE_DIR, "tests", "e2e", "keys", name + ".key")) as f:
        return next(line.split()[1] for line in f if line.startswith("public "))


def printed_key(text):
    """The key line a launcher built with `text` prints: the 32-byte key in canonical base64."""
    key = base64.b64decode(text, validate=True)
    assert len(key) == 32, text
    return "key: " + base64.b64encode(key).decode()


def expected_version(host, scheme, keys):
    lines = [f"merovel-launcher {VERSION}",
             f"update URL: {scheme}://{host}/qtpd/main.asp?flag=u&Ver=201",
             f"scheme: {scheme}"]
    if keys:
        lines += [printed_key(k) for k in keys]
    else:
        lines.append("keys: none; manifests are taken without a signature")
    return "\n".join(lines) + "\n"


class RecordingServer(http.server.ThreadingHTTPServer):
    """An HTTP server on a loopback port that notes every connection made to it, a TLS one
    included (it is noted before a byte is read), and answers every request with 404."""

    def __init__(self, port):
        self.connections = 0

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_error(404)

            def log_message(self, *args):
                pass

        super().__init__(("127.0.0.1", port), Handler)
        self.thread = threading.Thread(target=self.serve_forever, daemon=True)
        self.thread.start()

    def verify_request(self, request, client_address):
        self.connections += 1
        return True

    def stop(self):
        self.shutdown()
        self.server_close()


class CommandLineTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = XServer()

    @classmethod
    def tearDownClass(cls):
        cls.display.stop()

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="merovel-command-line-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.program = os.path.join(self.root, "program")
        self.elsewhere = os.path.join(self.root, "elsewhere")
        os.makedirs(self.program)
        os.makedirs(self.elsewhere)
        self.servers = [RecordingServer(PORT), RecordingServer(TLS_PORT)]
        for server in self.servers:
            self.addCleanup(server.stop)

    def install(self, built):
        launcher = os.path.join(self.program, "merovel-launcher")
        shutil.copy2(built, launcher)
        return launcher

    def run_launcher(self, launcher, args, env):
        return subprocess.run([launcher, *args], cwd=self.elsewhere, env=env,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=120)

    def assert_nothing_happened(self):
        self.assertEqual(sorted(os.listdir(self.program)), ["merovel-launcher"])
        self.assertEqual(os.listdir(self.elsewhere), [])
        self.assertEqual([s.connections for s in self.servers], [0, 0])

    def environments(self):
        return [("no display", console_env()),
                ("display", self.display.env())]

    def test_version_names_the_built_in_values(self):
        launchers = [
            (os.path.join(BIN, "merovel-launcher"), DEFAULT_HOST, DEFAULT_SCHEME, DEFAULT_KEYS),
            (os.path.join(E2E_BIN, "launcher-unreachable"), "127.0.0.1:9", "http", []),
            (os.path.join(E2E_BIN, "launcher-two-keys"), f"127.0.0.1:{PORT}", "http",
             [fixture_key("a"), fixture_key("b")]),
            (os.path.join(E2E_BIN, "launcher-https"), f"127.0.0.1:{TLS_PORT}", "https", []),
        ]
        for built, host, scheme, keys in launchers:
            launcher = self.install(built)
            for where, env in self.environments():
                for args in (["--version"], ["run", "--version", "--help"]):
                    with self.subTest(launcher=os.path.basename(built), env=where, args=args):
                        result = self.run_launcher(launcher, args, env)
                        self.assertEqual(result.returncode, 0, result.stderr)
                        self.assertEqual(result.stdout.decode(),
                                         expected_version(host, scheme, keys))
                        self.assertEqual(result.stderr, b"")
                        self.assert_nothing_happened()

    def test_help_says_what_the_program_does_and_names_version(self):
        launcher = self.install(os.path.join(E2E_BIN, "launcher-two-keys"))
        for where, env in self.environments():
            for args in (["--help"], ["x", "--help", "--version"]):
                with self.subTest(env=where, args=args):
                    result = self.run_launcher(launcher, args, env)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    text = result.stdout.decode()
                    self.assertTrue(text.startswith("Usage: merovel-launcher "), text)
                    self.assertIn("--version", text)
                    self.assertIn("qtpdmain.exe", text)
                    self.assertEqual(result.stderr, b"")
                    self.assert_nothing_happened()

    def test_version_that_cannot_be_written_fails(self):
        launcher = self.install(os.path.join(E2E_BIN, "launcher-two-keys"))
        with open("/dev/full", "wb") as full:
            result = subprocess.run([launcher, "--version"], cwd=self.elsewhere,
                                    env=console_env(), stdin=subprocess.DEVNULL, stdout=full,
                                    stderr=subprocess.PIPE, timeout=120)
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"cannot write to standard output", result.stderr)
        self.assert_nothing_happened()

    def test_other_arguments_leave_the_start_as_it_is(self):
        launcher = self.install(os.path.join(E2E_BIN, "launcher-loopback"))
        for args in (["run"], ["-psn_0_42", "x"], ["--versions", "-v", "--help=1", "-h"]):
            with self.subTest(args=args):
                result = self.run_launcher(launcher, args, console_env())
                self.assertEqual(result.returncode, 0)
                self.assertEqual(result.stdout, b"")
                self.assertIn(MISSING, result.stderr.decode())
                # The start asked the update server for the manifest.
                self.assertGreater(self.servers[0].connections, 0)
                self.servers[0].connections = 0
                shutil.rmtree(os.path.join(self.program, "data"), ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
