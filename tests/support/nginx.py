"""A private nginx on 127.0.0.1 serving one folder, for the end-to-end tests and the demo.

It runs in the foreground of its own process with its configuration, pid file and logs in a
folder of its own, and as root's user when started by root (the worker would otherwise be an
unprivileged user that cannot read a mkdtemp folder). The access log is kept so that tests can
see exactly which requests a launcher made, and beside it a log of what each answer sent
(transfers()): its status, its body's bytes, the Range and If-Range asked and the ETag given.

Options for downloads broken off and continued: `rate` caps each answer's speed (nginx's
limit_rate, e.g. "2m" for 2 MiB a second, sent in writes of 1/32 s of it), so that a download
is still running when a test stops its client; `ranges=False` makes nginx ignore every Range
(a whole 200 answer), as a server without range support does.
"""
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time

NGINX = shutil.which("nginx") or "/usr/sbin/nginx"

CONFIG = """
worker_processes 1;
daemon off;
pid {state}/nginx.pid;
error_log {state}/error.log warn;
{user}
events {{ worker_connections 64; }}
http {{
    access_log {state}/access.log combined;
    log_format transfers '$status $body_bytes_sent "$http_range" "$http_if_range" '
                         '"$sent_http_etag" "$request"';
    access_log {transfers} transfers;
    client_body_temp_path {state}/body;
    proxy_temp_path {state}/proxy;
    fastcgi_temp_path {state}/fastcgi;
    uwsgi_temp_path {state}/uwsgi;
    scgi_temp_path {state}/scgi;
    types {{ }}
    default_type application/octet-stream;
    sendfile on;
    server {{
        listen 127.0.0.1:{port}{tls};
        root {root};
        location / {{ try_files $uri =404; }}
{extra}
    }}
}}
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Nginx:
    """Serves `root` on 127.0.0.1:`port` until stop(). Use as a context manager."""

    def __init__(self, root, port=None, tls=None, rate=None, ranges=True, transfers_log=None):
        """tls: (certificate chain file, key file) to serve https instead of http.
        transfers_log: where transfers() are logged, when they must outlive the server."""
        self.root = os.path.realpath(root)
        self.tls = tls
        self.port = port or free_port()
        self.rate = rate
        self.ranges = ranges
        self.state = tempfile.mkdtemp(prefix="merovel-nginx-")
        self.transfers_log = os.path.realpath(transfers_log or
                                              os.path.join(self.state, "transfers.log"))
        self.process = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        user = "user root;" if os.geteuid() == 0 else ""
        config = os.path.join(self.state, "nginx.conf")
        with open(config, "w") as f:
            f.write(CONFIG.format(state=self.state, user=user, port=self.port, root=self.root,
                                  tls=self.tls_directives(), transfers=self.transfers_log,
                                  extra=self.extra_directives()))
        self.process = subprocess.Popen([NGINX, "-c", config, "-p", self.state],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError("nginx did not start: " +
                                   self.process.stderr.read().decode(errors="replace"))
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=0.2):
                    return
            except OSError:
                time.sleep(0.05)
        self.stop()
        raise RuntimeError(f"nginx did not listen on 127.0.0.1:{self.port}")

    def tls_directives(self):
        if not self.tls:
            return ""
        cert, key = (os.path.realpath(path) for path in self.tls)
        return f" ssl;\n        ssl_certificate {cert};\n        ssl_certificate_key {key}"

    def extra_directives(self):
        lines = []
        if self.rate:
            # In writes of 1/32 s of the rate, each followed by its pause: nginx would otherwise
            # hand out up to two seconds' worth in its first write, which a client stopped early
            # in an answer leaves unread in the socket buffers.
            lines.append(f"limit_rate {self.rate};")
            lines.append(f"sendfile_max_chunk {max(nginx_size(self.rate) // 32, 4096)};")
        if not self.ranges:
            lines.append("max_ranges 0;")
        return "".join(f"        {line}\n" for line in lines)

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGQUIT)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.process and self.process.stderr:
            self.process.stderr.close()
        shutil.rmtree(self.state, ignore_errors=True)

    def url(self, path=""):
        scheme = "https" if self.tls else "http"
        return f"{scheme}://127.0.0.1:{self.port}/{path.lstrip('/')}"

    def requests(self):
        """The request lines logged so far, e.g. 'GET /qtpd/main.asp?flag=u&Ver=201 HTTP/1.1'."""
        path = os.path.join(self.state, "access.log")
        if not os.path.exists(path):
            return []
        lines = []
        with open(path) as f:
            for line in f:
                start = line.find('"')
                end = line.find('"', start + 1)
                if start >= 0 and end > start:
                    lines.append(line[start + 1:end])
        return lines

    def transfers(self):
        """What each answer sent so far, in order: (status, body bytes sent, Range asked,
        If-Range asked, ETag given, request line); a header absent is "". nginx logs an answer
        once it ends, a client that went away included, so a caller waits a moment first."""
        return read_transfers(self.transfers_log)


def nginx_size(text):
    """A size as nginx's configuration writes it ("64k", "2m", "100"), in bytes."""
    scale = {"k": 1 << 10, "m": 1 << 20, "g": 1 << 30}.get(text[-1:].lower())
    return int(text[:-1]) * scale if scale else int(text)


def read_transfers(path):
    """The answers logged in a transfers log (see Nginx.transfers)."""
    if not os.path.exists(path):
        return []
    found = []
    with open(path) as f:
        for line in f:
            match = TRANSFER.match(line)
            if match:
                status, sent, *quoted = match.groups()
                found.append((int(status), int(sent), *(unescape(q) for q in quoted)))
    return found


def unescape(logged):
    """A header's value as nginx logged it: "-" for none, and \\xHH for a quote and other
    bytes it will not write as they are."""
    if logged == "-":
        return ""
    return re.sub(r"\\x([0-9A-Fa-f]{2})", lambda m: chr(int(m.group(1), 16)), logged)


TRANSFER = re.compile(r'^(\d+) (\d+) "([^"]*)" "([^"]*)" "([^"]*)" "([^"]*)"$')


if __name__ == "__main__":
    # python3 nginx.py ROOT PORT [--rate R] [--transfers-log FILE]: serve ROOT until
    # interrupted or terminated.
    import argparse
    import sys

    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("port", type=int)
    parser.add_argument("--rate")
    parser.add_argument("--transfers-log")
    args = parser.parse_args()
    server = Nginx(args.root, args.port, rate=args.rate, transfers_log=args.transfers_log)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    server.start()
    print(f"serving {server.root} at {server.url()}", flush=True)
    try:
        server.process.wait()
    except (KeyboardInterrupt, SystemExit):
        pass
    finally:
        server.stop()
