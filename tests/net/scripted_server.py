"""A scripted HTTP/1.1 server on 127.0.0.1 for the transfer tests.

It listens on a free port, prints that port on its first line of standard output, and serves
until it is terminated. Each answer is chosen by the request's path (a proxy-style request
line with a full URL is routed by its path as well), and every connection is closed after one
answer (but see --keep-alive):

  /body/N[?cl=V]            N bytes of the test pattern with Content-Length N; cl=none leaves
                            the header out (the close ends the body), any other V is sent as
                            the header's value verbatim
  /chunked/N?piece=K[&cut=M][&cl=V]
                            N pattern bytes in chunked encoding, K bytes a chunk, each sent on
                            its own; with cut, the connection closes after M bytes; with cl,
                            a Content-Length V is sent beside the chunked framing
  /drop/N?after=M           Content-Length N, then M bytes, then the connection closes
  /stall/N?after=M&ms=T     Content-Length N, M bytes, T milliseconds of silence, the rest
  /trickle/N?ms=T[&cl=V]    N pattern bytes, one every T milliseconds (Content-Length N, or
                            V as for /body)
  /endless[?cl=V&kbps=R&chunked=1&range=T]
                            pattern bytes without end, at most R KiB a second when given
                            (no Content-Length unless cl gives one), in chunks of 16 KiB with
                            chunked=1; the connection closes
                            after ENDLESS_CAP bytes, so a client that ignores its limits
                            fails its test instead of filling the disk; with range=T a
                            request's "Range: bytes=A-" is answered 206 with Content-Range
                            bytes A-(T-1)/T, exactly the rest asked for, and still no end
  /redirect/CODE?to=TARGET  status CODE with Location TARGET
  /loop                     a redirect to itself
  /hops/N?to=TARGET         a chain of N redirects (302) that ends at TARGET
  /status/CODE              status CODE with a small HTML page
  /echo                     the request head as received, as the body
  /after/N?seen=TARGET      N pattern bytes with Content-Length N, sent only once a request for
                            TARGET has come in (on any connection); status 503 instead when
                            none has come within 20 seconds
  /silent                   reads the request and never answers
  /mute/N                   a head with Content-Length N, then not a byte until the client
                            gives up
  /slowhead?ms=T[&lines=K]  a 200 head one header line every T milliseconds: K lines and
                            then the end of the head (Content-Length 0), or lines without end
  /continue?ms=T            interim "100 Continue" answers, one every T milliseconds, without
                            end
  /bighead/N                a head holding one header line of N bytes, then 10 pattern bytes
  /ranged/N[?etag=E&lm=D&ignore=1&skew=K&cut=M]
                            N pattern bytes served as a file is: with ETag "E" and
                            Last-Modified D when given; a request's "Range: bytes=A-" (or A-B)
                            is answered 206 with that part and its Content-Range, unless
                            ignore=1 (always the whole body, 200) or its If-Range is neither
                            "E" nor D (the resource changed: the whole body, 200); skew=K
                            answers with the range from A + K on instead (and says so in its
                            Content-Range), as a broken cache might; with cut, the connection closes after M bytes
                            of the body; A at or past N is answered 416

Any answer to a request with lower=1 in its query sends its header names in lower case, as
HTTP/2 gateways and some servers do (names are case-insensitive).

Any answer whose end the client can tell (a length or chunked) is kept alive, as with
--keep-alive, when its request has hold=1 in its query: no "Connection: close", and after the
body the connection stays open without a byte until the client sends its next request (which
is answered) or closes it, as a real server keeps a connection for its client's next request.

The pattern byte at offset i is BLOCK[i % 65537] (see pattern()): it holds every byte value,
NULs included, and does not repeat at any multiple of a read's size, so a chunk lost, doubled
or cut short changes the content.

With --site DIR a file of DIR is served as /ranged is (its ETag made of its size and time,
its Last-Modified its time), ranges honoured unless --ranges ignore (or --ranges skew, which
answers each range from 7 bytes on past the one asked for). With --cuts C and
--cut-seed S the first C answers from DIR (the manifest's excepted) close their connection
after a number of body bytes drawn at random (seeded by S), as a line that breaks does. With --bytes-log FILE every answer
from DIR appends "PATH STATUS FROM SENT" to FILE, before its first byte goes out (so in the
order the client met the answers): the path, the status, the first byte and how many bytes it
sends (all of the part, or as many as its cut lets through).

With --route PATH=ROUTE (repeatable) a request for PATH is answered as ROUTE would be (say
/endless, or another file of the site), whatever the site holds at PATH.

With --port P it listens on that port instead of a free one. With --site DIR a path that is
none of the above is answered with the file DIR/PATH when there is one; with cl=none in its
query, whole and without a Content-Length (the close ends the body). With --manifest ROUTE
the update manifest's path /qtpd/main.asp is answered as ROUTE would be (say /endless).

With --log FILE every request target is appended to FILE as one line, and so is every failed
TLS handshake ("tls-error <reason>"). With --tls CERT KEY the server speaks HTTPS.

With --keep-alive the server speaks persistent HTTP/1.1: it logs "connection" for every
connection it accepts and answers further requests on it after each answer whose end the
client can tell (a length or chunked). A request with close=1 in its query is answered with
"Connection: close" and the connection closed; one with vanish=1 is answered as if the
connection stayed open, and then closed without a word, as a server does to an idle one.
"""
import argparse
import os
import random
import socket
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse

# No test needs more of an endless body than this; a client that ignored every limit would
# otherwise write until the disk is full.
ENDLESS_CAP = 256 << 20
# Nor more than this of a silence or a head without end, in seconds.
HOLD_CAP_S = 600

PERIOD = 65537
BLOCK = bytes(((j * 2654435761) >> 13) & 0xFF for j in range(PERIOD))

log_lock = threading.Lock()
seen_targets = set()
seen_changed = threading.Condition(log_lock)
log_path = None
site_dir = None
manifest_route = None
routes = {}
keep_alive = False
site_ranges = True
site_skew = 0
site_cuts = 0
cut_random = None
bytes_log = None


def pattern(n):
    return (BLOCK * (n // PERIOD + 1))[:n]


def log(line):
    if log_path is None:
        return
    with log_lock, open(log_path, "a", encoding="utf-8") as f:
        f.write(line + "\n")


REASONS = {200: "OK", 301: "Moved Permanently", 302: "Found", 303: "See Other",
           307: "Temporary Redirect", 308: "Permanent Redirect", 400: "Bad Request",
           404: "Not Found",
           500: "Internal Server Error", 503: "Service Unavailable"}


class Handler(socketserver.BaseRequestHandler):
    def setup(self):
        self.request.settimeout(30)

    def send(self, data):
        self.request.sendall(data)

    def head(self, code, headers):
        lines = [f"HTTP/1.1 {code} {REASONS.get(code, 'Status')}"]
        if self.query.get("lower") == "1":
            headers = [(name.lower(), value) for name, value in headers]
        lines += [f"{name}: {value}" for name, value in headers]
        names = {name.lower() for name, _ in headers}
        framed = "content-length" in names or "transfer-encoding" in names
        self.keep = ((keep_alive or self.query.get("hold") == "1") and framed and
                     self.query.get("close") != "1")
        if not self.keep:
            lines.append("Connection: close")
        self.send(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1"))

    def read_head(self):
        data = self.pending
        while b"\r\n\r\n" not in data:
            more = self.request.recv(4096)
            if not more:
                return None
            data += more
        end = data.index(b"\r\n\r\n") + 4
        self.pending = data[end:]
        return data[:end]

    def handle(self):
        if keep_alive:
            log("connection")
        self.keep = True
        self.pending = b""
        while self.keep:
            self.keep = False
            self.handle_one()
            if self.query.get("vanish") == "1":
                break

    def handle_one(self):
        self.query = {}
        try:
            raw = self.read_head()
        except (OSError, ssl.SSLError) as error:
            log(f"tls-error {getattr(error, 'reason', None) or error}")
            return
        if raw is None:
            return
        request_line = raw.split(b"\r\n", 1)[0].decode("latin-1")
        parts = request_line.split(" ")
        target = parts[1] if len(parts) > 1 else "/"
        log(target)
        with seen_changed:
            seen_targets.add(target)
            seen_changed.notify_all()
        url = urllib.parse.urlsplit(target)
        if manifest_route and url.path == "/qtpd/main.asp":
            url = urllib.parse.urlsplit(manifest_route)
        elif url.path in routes:
            url = urllib.parse.urlsplit(routes[url.path])
        query = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        self.query = query
        steps = [s for s in url.path.split("/") if s]
        try:
            self.answer(steps, query, raw)
        except (OSError, ssl.SSLError):
            self.keep = False

    def answer(self, steps, query, raw):
        name = steps[0] if steps else ""
        number = int(steps[1]) if len(steps) > 1 and steps[1].isdigit() else 0
        if name == "body":
            body = pattern(number)
            cl = query.get("cl", str(number))
            headers = [] if cl == "none" else [("Content-Length", cl)]
            self.head(200, headers + [("Content-Type", "application/octet-stream")])
            self.send(body)
        elif name == "chunked":
            body = pattern(number)
            piece = int(query.get("piece", "1000"))
            cut = int(query.get("cut", str(number + 1)))
            length = [("Content-Length", query["cl"])] if "cl" in query else []
            self.head(200, length + [("Transfer-Encoding", "chunked")])
            for start in range(0, number, piece):
                if start >= cut:
                    self.keep = False
                    return
                part = body[start:start + piece]
                self.send(b"%x\r\n" % len(part) + part + b"\r\n")
                time.sleep(0.0005)
            self.send(b"0\r\n\r\n")
        elif name == "drop":
            self.head(200, [("Content-Length", str(number))])
            self.send(pattern(number)[:int(query["after"])])
            self.request.shutdown(socket.SHUT_RDWR)
        elif name == "stall":
            body = pattern(number)
            after = int(query["after"])
            self.head(200, [("Content-Length", str(number))])
            self.send(body[:after])
            time.sleep(int(query["ms"]) / 1000)
            self.send(body[after:])
        elif name == "trickle":
            body = pattern(number)
            cl = query.get("cl", str(number))
            self.head(200, [] if cl == "none" else [("Content-Length", cl)])
            for i in range(number):
                self.send(body[i:i + 1])
                time.sleep(int(query["ms"]) / 1000)
        elif name == "endless":
            cl = query.get("cl")
            chunked = query.get("chunked") == "1"
            status, part = 200, []
            asked = self.range_from(raw)
            if "range" in query and asked is not None:
                total = int(query["range"])
                status, part = 206, [("Content-Range", f"bytes {asked}-{total - 1}/{total}")]
            self.head(status, part + ([("Content-Length", cl)] if cl else []) +
                      ([("Transfer-Encoding", "chunked")] if chunked else []))
            piece = pattern(16384)
            if chunked:
                piece = b"%x\r\n" % len(piece) + piece + b"\r\n"
            rate = int(query.get("kbps", "0"))
            for _ in range(ENDLESS_CAP // len(piece)):
                self.send(piece)
                if rate:
                    time.sleep(16 / rate)
        elif name == "redirect":
            self.head(number, [("Location", query["to"]), ("Content-Length", "0")])
        elif name == "hops":
            to = query["to"]
            if number > 1:
                to = f"/hops/{number - 1}?to=" + urllib.parse.quote(to, safe="/")
            self.head(302, [("Location", to), ("Content-Length", "0")])
        elif name == "loop":
            self.head(302, [("Location", "/loop"), ("Content-Length", "0")])
        elif name == "status":
            page = f"<html><body><h1>{number}</h1>[HTML_END]</body></html>".encode()
            self.head(number, [("Content-Type", "text/html"),
                               ("Content-Length", str(len(page)))])
            self.send(page)
        elif name == "after":
            with seen_changed:
                seen = seen_changed.wait_for(lambda: query["seen"] in seen_targets, 20)
            if not seen:
                self.head(503, [("Content-Length", "0")])
                return
            self.head(200, [("Content-Length", str(number))])
            self.send(pattern(number))
        elif name == "echo":
            self.head(200, [("Content-Length", str(len(raw)))])
            self.send(raw)
        elif name == "silent":
            self.hold()
        elif name == "mute":
            self.head(200, [("Content-Length", str(number))])
            self.hold()
        elif name == "slowhead":
            # Without end, a line at a time, until the client gives up (a send then fails) or
            # HOLD_CAP_S has passed.
            lines = int(query.get("lines", "0")) or HOLD_CAP_S * 1000 // int(query["ms"])
            self.send(b"HTTP/1.1 200 OK\r\n")
            for i in range(lines):
                time.sleep(int(query["ms"]) / 1000)
                self.send(b"X-Slow-%d: %d\r\n" % (i, i))
            self.send(b"Content-Length: 0\r\nConnection: close\r\n\r\n")
        elif name == "continue":
            for _ in range(HOLD_CAP_S * 1000 // int(query["ms"])):
                self.send(b"HTTP/1.1 100 Continue\r\n\r\n")
                time.sleep(int(query["ms"]) / 1000)
        elif name == "bighead":
            self.head(200, [("X-Big", "b" * number), ("Content-Length", "10")])
            self.send(pattern(10))
        elif name == "ranged":
            self.serve_ranged(pattern(number), raw, query.get("etag"), query.get("lm"),
                              honour=query.get("ignore") != "1",
                              skew=int(query.get("skew", "0")),
                              cut=int(query["cut"]) if "cut" in query else None)
        elif site_dir and os.path.isfile(os.path.join(site_dir, *steps)) and ".." not in steps:
            global site_cuts
            path = os.path.join(site_dir, *steps)
            with open(path, "rb") as f:
                body = f.read()
            if query.get("cl") == "none":
                self.head(200, [])
                self.send(body)
                return
            info = os.stat(path)
            etag = "%x-%x" % (info.st_size, info.st_mtime_ns)
            modified = time.strftime("%a, %d %b %Y %H:%M:%S GMT", time.gmtime(info.st_mtime))
            with log_lock:
                cut = None
                if site_cuts > 0 and steps != ["qtpd", "main.asp"]:
                    site_cuts -= 1
                    cut = "random"

            def record():
                # Before the first byte goes out, so the log keeps the answers in the order the
                # client met them, and has each one by the time the client has it.
                if bytes_log:
                    with log_lock, open(bytes_log, "a", encoding="utf-8") as f:
                        f.write("%s %d %d %d\n" % ("/".join(steps), *self.answered))

            self.serve_ranged(body, raw, etag, modified, honour=site_ranges, skew=site_skew,
                              cut=cut, record=record)
        else:
            self.head(404, [("Content-Length", "0")])


    @staticmethod
    def range_from(raw):
        """The first byte of the request's "Range: bytes=A-", or None."""
        for line in raw.decode("latin-1").split("\r\n")[1:]:
            field, _, value = line.partition(":")
            value = value.strip()
            if field.strip().lower() == "range" and value.startswith("bytes="):
                first = value[len("bytes="):].partition("-")[0]
                if first.isdigit():
                    return int(first)
        return None

    def serve_ranged(self, body, raw, etag, modified, honour=True, skew=0, cut=None,
                     record=lambda: None):
        """Answers as a file server does: the whole body, or the part a Range asks for while
        its If-Range still holds. Leaves the status, the first byte and the count of bytes it
        sends (or tries to) in self.answered, and calls record() before sending. A cut of
        "random" is drawn from the part."""
        asked = None
        if_range = None
        for line in raw.decode("latin-1").split("\r\n")[1:]:
            field, _, value = line.partition(":")
            if field.strip().lower() == "range":
                asked = value.strip()
            elif field.strip().lower() == "if-range":
                if_range = value.strip()
        validators = {v for v in (f'"{etag}"' if etag else None, modified) if v}
        headers = [("Accept-Ranges", "bytes")] if honour else []
        headers += [("ETag", f'"{etag}"')] if etag else []
        headers += [("Last-Modified", modified)] if modified else []
        start, end, status = 0, len(body), 200
        if honour and asked and asked.startswith("bytes=") and (
                if_range is None or if_range in validators):
            first, _, last = asked[len("bytes="):].partition("-")
            if first.isdigit():
                start = int(first)
                end = min(len(body), int(last) + 1) if last.isdigit() else len(body)
                status = 206
                if start >= len(body):
                    self.answered = (416, start, 0)
                    record()
                    self.head(416, [("Content-Range", f"bytes */{len(body)}"),
                                    ("Content-Length", "0")])
                    return
        if status == 206:
            start = min(start + skew, end)
            headers.append(("Content-Range", f"bytes {start}-{end - 1}/{len(body)}"))
        part = body[start:end]
        if cut == "random":
            cut = cut_random.randrange(1, len(part)) if len(part) > 1 else None
        self.answered = (status, start, len(part) if cut is None else min(cut, len(part)))
        record()
        self.head(status, headers + [("Content-Length", str(len(part)))])
        if cut is not None and cut < len(part):
            self.send(part[:cut])
            self.keep = False
            self.request.shutdown(socket.SHUT_RDWR)
            return
        self.send(part)

    def hold(self):
        """Holds the connection open without a byte until the client gives up."""
        self.keep = False
        self.request.settimeout(HOLD_CAP_S)
        try:
            while self.request.recv(4096):
                pass
        except OSError:
            pass


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


class TlsServer(Server):
    context = None

    def get_request(self):
        sock, address = self.socket.accept()
        return self.context.wrap_socket(sock, server_side=True,
                                        do_handshake_on_connect=False), address


def main():
    global log_path, site_dir, manifest_route, keep_alive, site_ranges, site_cuts, cut_random
    global site_skew
    global bytes_log
    parser = argparse.ArgumentParser()
    parser.add_argument("--log")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--site")
    parser.add_argument("--manifest")
    parser.add_argument("--route", action="append", default=[])
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    parser.add_argument("--keep-alive", action="store_true")
    parser.add_argument("--ranges", choices=("honour", "ignore", "skew"), default="honour")
    parser.add_argument("--cuts", type=int, default=0)
    parser.add_argument("--cut-seed", type=int, default=0)
    parser.add_argument("--bytes-log")
    args = parser.parse_args()
    site_ranges = args.ranges != "ignore"
    site_skew = 7 if args.ranges == "skew" else 0
    site_cuts = args.cuts
    cut_random = random.Random(args.cut_seed)
    bytes_log = args.bytes_log
    keep_alive = args.keep_alive
    log_path = args.log
    site_dir = args.site
    manifest_route = args.manifest
    routes.update(route.split("=", 1) for route in args.route)
    server_class = Server
    if args.tls:
        server_class = TlsServer
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(*args.tls)
        TlsServer.context = context
    with server_class(("127.0.0.1", args.port), Handler) as server:
        print(server.server_address[1], flush=True)
        server.serve_forever()


if __name__ == "__main__":
    main()
