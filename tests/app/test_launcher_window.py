"""The launcher window on a private X server (Xvfb, no window manager).

Two programs are driven: the real launcher (copied into a folder of its own, its update server a
closed loopback port), and launcher-window-driver, the same window whose worker follows a script
instead of the startup sequence, so that a test decides when each update, message and close
request comes.
"""
import os
import hashlib
import http.server
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

SOURCE_DIR = os.environ["MEROVEL_SOURCE_DIR"]
TEST_BIN = os.environ["MEROVEL_APP_TEST_BIN"]
DOWNLOAD_PORT = int(os.environ["MEROVEL_WINDOW_TEST_PORT"])
# Where the screenshots of the download are kept as PNG, when set.
SCREENSHOT_DIR = os.environ.get("MEROVEL_SCREENSHOT_DIR")
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
import xdisplay  # noqa: E402

TITLE = "Merovel v1.2"
ABOUT_TITLE = "关于 Merovel"
CHECKING = "启动 Merovel....正在检查文件,请等待...."
DONE = "检查结束,启动程序."
MISSING = "执行文件未找到,请从官网下载最新版本软件,谢谢 \r\n官网 http://www.example.test"

# Where the window must be: 400 x 300, centred on the screen; the controls by the layout rules.
WINDOW = ((xdisplay.WIDTH - 400) // 2, (xdisplay.HEIGHT - 300) // 2, 400, 300)
LABEL = (5, 264, 390, 14)
BAR = (5, 283, 390, 12)
BAR_INNER_LEFT, BAR_INNER_WIDTH = 7, 386  # inside the border and the one-pixel inset

RECORDER = """#!/bin/sh
here=$(dirname "$0")
printf '%s\\n' "$#" "$@" > "$here/args.txt"
"""

server = None


def setUpModule():
    global server
    server = xdisplay.XServer()


def tearDownModule():
    server.stop()


def program_env(**extra):
    """The environment of the programs under test, with the leak reports that are none of
    theirs (lsan-window.supp) left out in the sanitizer build."""
    return server.env(LSAN_SUPPRESSIONS_FILE=os.path.join(SOURCE_DIR, "tests", "app",
                                                          "lsan-window.supp"), **extra)


def splash():
    return xdisplay.Picture.from_file(os.path.join(SOURCE_DIR, "res", "splash.png"), 400, 300)


def is_dark(pixel):
    return max(pixel) < 110


def is_block(pixel):
    """The bar's blocks are blue, its field light and its border grey."""
    r, _, b = pixel
    return r < 90 and b > r + 80


def dark_pixels(picture, rect):
    x0, y0, w, h = rect
    return [(x, y) for y in range(y0, y0 + h) for x in range(x0, x0 + w)
            if is_dark(picture.pixel(x, y))]


def differing_pixels(picture, reference, rects):
    """Pixels inside `rects` where the two pictures differ."""
    return [(x, y) for x0, y0, w, h in rects for y in range(y0, y0 + h)
            for x in range(x0, x0 + w) if picture.pixel(x, y) != reference.pixel(x, y)]


def outside(*holes):
    """The window's pixels as rectangles, less the rows that `holes` occupy (each hole spans the
    window's width here: the label and the bar)."""
    rows = sorted((y, y + h) for _, y, _, h in holes)
    rects, top = [], 0
    for start, end in rows:
        if start > top:
            rects.append((0, top, 400, start - top))
        top = max(top, end)
    rects.append((0, top, 400, 300 - top))
    # The parts of the hole rows left and right of the controls.
    for x, y, w, h in holes:
        rects.append((0, y, x, h))
        rects.append((x + w, y, 400 - x - w, h))
    return rects


class SlowSite(http.server.ThreadingHTTPServer):
    """The update server on 127.0.0.1: a manifest listing one file, and that file sent in parts,
    each after the test has released it (release())."""

    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, port, body, parts):
        self.body, self.parts = body, parts
        self.released = [threading.Event() for _ in parts]
        self.manifest = "\r\n".join([
            "<html>Merovel</html>[HTML_END]", "[FILE_LIST_BEGIN]",
            f"{hashlib.md5(body).hexdigest()} files/big.dat http://127.0.0.1:{port}/big.dat",
            "[FILE_LIST_END]", ""]).encode()
        super().__init__(("127.0.0.1", port), SlowHandler)
        threading.Thread(target=self.serve_forever, daemon=True).start()

    def release(self, part):
        self.released[part].set()

    def stop(self):
        for event in self.released:
            event.set()
        self.shutdown()
        self.server_close()


class SlowHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        site = self.server
        if self.path.startswith("/qtpd/main.asp"):
            self.answer(site.manifest)
            return
        self.send_response(200)
        self.send_header("Content-Length", str(len(site.body)))
        self.send_header("Connection", "close")
        self.end_headers()
        sent = 0
        for end, released in zip(site.parts, site.released):
            self.wfile.write(site.body[sent:end])
            self.wfile.flush()
            sent = end
            released.wait(60)
        self.wfile.write(site.body[sent:])

    def answer(self, data):
        self.send_response(200)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)


class WindowCase(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="merovel-window-")
        self.process = None

    def tearDown(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.folder, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.folder, name)

    def launch(self, args, **env):
        self.stderr = open(self.path("stderr.txt"), "wb")
        self.addCleanup(self.stderr.close)
        self.process = subprocess.Popen(args, cwd=self.folder, env=program_env(**env),
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=self.stderr)

    def start_driver(self, script, linger=False):
        with open(self.path("script.txt"), "w") as f:
            f.write("\n".join(script) + "\n")
        args = [os.path.join(TEST_BIN, "launcher-window-driver"), self.path("script.txt"),
                self.path("log.txt")]
        self.launch(args + (["--linger"] if linger else []))
        return server.wait_for_window("^" + TITLE + "$")

    def signal(self, name):
        open(self.path(name), "w").close()

    def log(self):
        """The driver's log as (milliseconds, event) pairs."""
        try:
            with open(self.path("log.txt"), encoding="utf-8") as f:
                lines = f.read().splitlines()
        except FileNotFoundError:
            return []
        return [(int(line.split(" ", 1)[0]), line.split(" ", 1)[1]) for line in lines]

    def events(self):
        return [event for _, event in self.log()]

    def wait_for_event(self, prefix, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for millis, event in self.log():
                if event.startswith(prefix):
                    return millis, event
            time.sleep(0.02)
        self.fail(f"no {prefix!r} in the driver's log within {timeout} s: {self.events()}")

    def wait_for_exit(self, timeout=10):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.fail(f"the program did not end within {timeout} s")

    def window_picture(self, window):
        x, y, w, h = server.geometry(window)
        return server.screenshot().region(x, y, w, h)

    def wait_for_picture(self, window, condition, timeout=5):
        """The window's picture once `condition` holds for it (the last one tried otherwise)."""
        deadline = time.monotonic() + timeout
        while True:
            picture = self.window_picture(window)
            if condition(picture) or time.monotonic() > deadline:
                return picture
            time.sleep(0.05)

    def wait_for_change(self, x, y, action, timeout=5):
        """Runs `action` and waits until the screen changes just right of and below (x, y),
        where a menu opens."""
        spot = (x + 2, y + 2, 60, 12)
        before = server.screenshot().region(*spot).data
        action()
        deadline = time.monotonic() + timeout
        while server.screenshot().region(*spot).data == before:
            if time.monotonic() > deadline:
                self.fail(f"nothing opened at {x}, {y} within {timeout} s")
            time.sleep(0.05)

    def open_about_by_right_click(self, window):
        x, y, w, h = server.geometry(window)
        self.wait_for_change(x + w // 2, y + h // 3,
                             lambda: server.click(x + w // 2, y + h // 3, 3))
        server.run("xdotool", "key", "a")
        return server.wait_for_window("^" + ABOUT_TITLE + "$", timeout=5)


class RealLauncherTest(WindowCase):
    """The launcher as a user starts it, with a display."""

    def copy_launcher(self, name, build="launcher-window-test"):
        launcher = self.path(name)
        shutil.copy2(os.path.join(TEST_BIN, build), launcher)
        return launcher

    def test_window_shape_and_the_missing_program_message_that_holds_it_open(self):
        # The extension is not part of the application's name, which titles the message box.
        self.launch([self.copy_launcher("merovel-launcher.bin")])
        window = server.wait_for_window("^" + TITLE + "$")
        box = server.wait_for_window("^merovel-launcher$")

        self.assertEqual(server.geometry(window), WINDOW)
        motif = server.prop(window, "_MOTIF_WM_HINTS").split("=")[1]
        flags, _, decorations = [int(v, 0) for v in motif.split(",")[:3]]
        self.assertTrue(flags & 2, "decorations are not specified: " + motif)
        self.assertEqual(decorations, 0, "the window asks for decorations: " + motif)
        hints = server.prop(window, "WM_NORMAL_HINTS")
        self.assertIn("minimum size: 400 by 300", hints)
        self.assertIn("maximum size: 400 by 300", hints)
        self.assertIn("_NET_WM_WINDOW_TYPE_NORMAL", server.prop(window, "_NET_WM_WINDOW_TYPE"))
        self.assertNotIn("SKIP_TASKBAR", server.prop(window, "_NET_WM_STATE"))
        self.assertIn(f'"{TITLE}"', server.prop(window, "_NET_WM_NAME"))

        # The icon is the committed one: 32 x 32, as ARGB numbers.
        numbers = server.prop(window, "_NET_WM_ICON", "32c").split("=")[1]
        numbers = [int(v) for v in numbers.split(",")]
        self.assertEqual(numbers[:2], [32, 32])
        icon = xdisplay.Picture.from_file(os.path.join(SOURCE_DIR, "res", "icon.png"), 32, 32)
        expected = [0xFF000000 | (r << 16) | (g << 8) | b
                    for r, g, b in (icon.pixel(x, y) for y in range(32) for x in range(32))]
        self.assertEqual(numbers[2:2 + 1024], expected)

        # The message box belongs to the launcher window and stands over it.
        self.assertIn(hex(window), server.prop(box, "WM_TRANSIENT_FOR").lower())
        bx, by, bw, bh = server.geometry(box)
        self.assertLessEqual(abs((bx + bw // 2) - (WINDOW[0] + 200)), 2)
        self.assertLessEqual(abs((by + bh // 2) - (WINDOW[1] + 150)), 2)

        # The last status text is in the label's rectangle and nowhere around it.
        picture = self.window_picture(window)
        text = dark_pixels(picture, LABEL)
        self.assertGreater(len(text), 100)
        self.assertLessEqual(min(x for x, _ in text), LABEL[0] + 3)
        around = [(0, 240, 400, 24), (0, 278, 400, 5)]
        self.assertEqual(differing_pixels(picture, splash(), around), [])

        # The window waits for the message: it is still there a while later.
        time.sleep(1)
        self.assertIsNone(self.process.poll())
        self.assertTrue(server.is_viewable(window))

        server.key(box, "Return")
        self.assertEqual(self.wait_for_exit(), 0)
        self.assertFalse(server.is_viewable(window))
        with open(self.path("stderr.txt"), "rb") as f:
            self.assertNotIn(CHECKING.encode(), f.read(), "the console view was used")

    def test_starts_the_main_program_and_ends(self):
        launcher = self.copy_launcher("merovel-launcher")
        with open(self.path("qtpdmain.exe"), "w") as f:
            f.write(RECORDER)
        os.chmod(self.path("qtpdmain.exe"), 0o755)

        self.launch([launcher])

        self.assertEqual(self.wait_for_exit(), 0)
        deadline = time.monotonic() + 10
        while not os.path.exists(self.path("args.txt")) and time.monotonic() < deadline:
            time.sleep(0.05)
        with open(self.path("args.txt")) as f:
            self.assertEqual(f.read(), "1\nrun\n")
        with open(self.path("stderr.txt"), "rb") as f:
            self.assertNotIn(CHECKING.encode(), f.read(), "the console view was used")

    def test_bar_fills_during_a_slow_download(self):
        # Parts end on whole reads of the transfer (15360 bytes), so the bar stops exactly there.
        chunk = 15360
        body = bytes(range(256)) * (chunk * 40 // 256)
        site = SlowSite(DOWNLOAD_PORT, body, [chunk * 10, chunk * 20, chunk * 30])
        self.addCleanup(site.stop)
        with open(self.path("qtpdmain.exe"), "w") as f:
            f.write(RECORDER)
        os.chmod(self.path("qtpdmain.exe"), 0o755)

        self.launch([self.copy_launcher("merovel-launcher", "launcher-window-download")])
        window = server.wait_for_window("^" + TITLE + "$")
        reference = splash()
        middle = BAR[1] + BAR[3] // 2

        def fill(picture):
            blocks = [x for x in range(BAR_INNER_LEFT, BAR_INNER_LEFT + BAR_INNER_WIDTH)
                      if is_block(picture.pixel(x, middle))]
            return max(blocks) - BAR_INNER_LEFT + 1 if blocks else 0

        widths, labels = [], []
        for part, fraction in enumerate((0.25, 0.5, 0.75)):
            expected = round(BAR_INNER_WIDTH * fraction)
            picture = self.wait_for_picture(window, lambda p: abs(fill(p) - expected) <= 8,
                                            timeout=20)
            with self.subTest(fraction=fraction):
                self.assertLessEqual(abs(fill(picture) - expected), 8)
                # The picture stays as it is around the label and the bar.
                self.assertEqual(differing_pixels(picture, reference, outside(LABEL, BAR)), [])
                self.assertTrue(dark_pixels(picture, LABEL))
            if SCREENSHOT_DIR:
                os.makedirs(SCREENSHOT_DIR, exist_ok=True)
                server.save_window(window, os.path.join(SCREENSHOT_DIR,
                                                        f"download-{int(fraction * 100)}.png"))
            widths.append(fill(picture))
            labels.append(picture.region(*LABEL).data)
            site.release(part)

        self.assertEqual(widths, sorted(widths))
        self.assertEqual(len(set(labels)), 3, "the byte counts in the label did not change")
        self.assertEqual(self.wait_for_exit(timeout=60), 0)
        with open(self.path("files/big.dat"), "rb") as f:
            self.assertEqual(f.read(), body)

    def test_falls_back_to_the_console_when_the_display_cannot_be_opened(self):
        launcher = self.copy_launcher("merovel-launcher")
        env = program_env(DISPLAY=":65000")
        result = subprocess.run([launcher], cwd=self.folder, env=env, stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=60)
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stderr.decode("utf-8"), "\n".join([CHECKING, DONE, MISSING]) + "\n")


class KeysAndAboutBoxTest(WindowCase):
    def test_escape_is_consumed_and_both_menu_paths_open_the_about_box(self):
        window = self.start_driver(["text " + CHECKING, "wait go", "close"])

        server.key(window, "Escape")
        time.sleep(0.5)
        self.assertTrue(server.is_viewable(window))
        self.assertIsNone(self.process.poll())

        # Right click, then the item's mnemonic.
        about = self.open_about_by_right_click(window)
        self.assertIn(hex(window), server.prop(about, "WM_TRANSIENT_FOR").lower())
        ax, ay, aw, ah = server.geometry(about)
        self.assertLessEqual(abs((ax + aw // 2) - (WINDOW[0] + 200)), 2)
        self.assertLessEqual(abs((ay + ah // 2) - (WINDOW[1] + 150)), 2)
        icon = xdisplay.Picture.from_file(os.path.join(SOURCE_DIR, "res", "icon.png"), 32, 32)
        about_picture = self.wait_for_picture(about, lambda p: p.find(icon) is not None)
        self.assertIsNotNone(about_picture.find(icon), "the About box shows no icon")

        # Escape closes the About box, not the launcher window.
        server.key(about, "Escape")
        self.assertTrue(server.wait_until_gone(about, timeout=5))
        time.sleep(0.3)
        self.assertTrue(server.is_viewable(window))

        # Alt+Space opens the menu with its item selected; Return picks it, and Return again
        # presses the About box's default button.
        self.wait_for_change(WINDOW[0], WINDOW[1], lambda: server.key(window, "alt+space"))
        server.run("xdotool", "key", "Return")
        about = server.wait_for_window("^" + ABOUT_TITLE + "$", timeout=5)
        server.key(about, "Return")
        self.assertTrue(server.wait_until_gone(about, timeout=5))
        self.assertIsNone(self.process.poll())

        self.signal("go")
        self.assertEqual(self.wait_for_exit(), 0)
        # The run ends on the worker's close request; the process need not wait for the
        # worker to log that its request returned.
        events = self.events()
        self.assertEqual(events[:2], ["text-done", "wait-done"])
        self.assertIn("run-ended", events)

    def test_close_request_while_the_about_box_is_open_ends_the_run_when_it_closes(self):
        window = self.start_driver(["text x", "wait go", "close", "text after close"],
                                    linger=True)
        about = self.open_about_by_right_click(window)

        self.signal("go")
        # The worker's close request is handled (it returns) while the About box stays up.
        self.wait_for_event("close-done")
        time.sleep(0.5)
        self.assertTrue(server.is_viewable(about))
        self.assertTrue(server.is_viewable(window))
        self.assertNotIn("run-ended", self.events())

        server.key(about, "Escape")
        self.assertEqual(self.wait_for_exit(), 0)
        events = self.events()
        self.assertLess(events.index("close-done"), events.index("run-ended"))


class StatusViewPictureTest(WindowCase):
    def test_label_and_bar_as_the_worker_sets_them(self):
        long_text = "更新文件:" + "data/一个很长的文件夹名称/" * 6 + "main.dat ...."
        window = self.start_driver([
            "wait s1", "text ",
            "wait s2", "text 0 / 1000 字节", "range 1000", "pos 250", "text 250 / 1000 字节(25%)",
            "wait s3", "pos 500", "text 500 / 1000 字节(50%)",
            "wait s4", "pos 5000", "text " + long_text,
            "wait s5", "text x",
            "wait end", "close"])
        reference = splash()

        # Before the first update: the picture everywhere but under the label ("Static") and the
        # bar, and the bar's thin border exactly on its rectangle.
        picture = self.window_picture(window)
        self.assertEqual(differing_pixels(picture, reference, outside(LABEL, BAR)), [])
        self.assertTrue(dark_pixels(picture, LABEL))
        x, y, w, h = BAR
        for px, py in [(x, y + h // 2), (x + w - 1, y + h // 2), (x + w // 2, y),
                       (x + w // 2, y + h - 1)]:
            self.assertNotEqual(picture.pixel(px, py), reference.pixel(px, py), (px, py))
        for px, py in [(x - 1, y + h // 2), (x + w, y + h // 2), (x + w // 2, y - 1),
                       (x + w // 2, y + h)]:
            self.assertEqual(picture.pixel(px, py), reference.pixel(px, py), (px, py))

        # An empty text leaves the label blank; the bar is still empty.
        self.signal("s1")
        self.wait_for_event("text-done")
        blank = self.wait_for_picture(window, lambda p: not dark_pixels(p, LABEL))
        self.assertEqual(differing_pixels(blank, reference, [LABEL]), [])
        middle = BAR[1] + BAR[3] // 2
        empty_row = [blank.pixel(x, middle) for x in range(400)]

        def fill(picture):
            """How far the bar's blocks reach from the inner left edge, and how many gaps."""
            changed = [x for x in range(400) if picture.pixel(x, middle) != empty_row[x]]
            if not changed:
                return 0, 0
            gaps = sum(1 for x in range(min(changed), max(changed))
                       if x in changed and x + 1 not in changed)
            return max(changed) - BAR_INNER_LEFT + 1, gaps

        widths = []
        for step, fraction in (("s2", 0.25), ("s3", 0.5), ("s4", 1.0)):
            self.signal(step)
            expected = round(BAR_INNER_WIDTH * fraction)
            picture = self.wait_for_picture(window, lambda p: abs(fill(p)[0] - expected) <= 8)
            width, gaps = fill(picture)
            with self.subTest(fraction=fraction):
                self.assertLessEqual(abs(width - expected), 8, f"filled {width} of {expected}")
                # Drawn in blocks: a gap about every eight pixels.
                self.assertGreaterEqual(gaps, width // 8 - 1)
                # Never beyond the bar's end, whatever the position.
                self.assertEqual(differing_pixels(picture, reference,
                                                  [(BAR[0] + BAR[2], BAR[1], 5, BAR[3])]), [])
            widths.append(width)
        self.assertEqual(widths, sorted(widths))
        self.assertEqual(widths[-1], BAR_INNER_WIDTH)

        # A text wider than the label shows its first line only, up to the label's right edge;
        # nothing spills between the label and the bar.
        picture = self.wait_for_picture(
            window, lambda p: max((x for x, _ in dark_pixels(p, LABEL)), default=0) > 350)
        self.assertGreater(max(x for x, _ in dark_pixels(picture, LABEL)), 350)
        self.assertEqual(differing_pixels(picture, reference, [(0, 278, 400, 5)]), [])

        # The next text replaces the whole line.
        self.signal("s5")
        picture = self.wait_for_picture(
            window, lambda p: max((x for x, _ in dark_pixels(p, LABEL)), default=400) < 30)
        text = dark_pixels(picture, LABEL)
        self.assertTrue(text)
        self.assertLess(max(x for x, _ in text), 30)

        self.signal("end")
        self.assertEqual(self.wait_for_exit(), 0)


class WindowGoneTest(WindowCase):
    SCRIPT = ["text " + CHECKING, "spin 4000", "alive", "text after", "range 5", "pos 3",
              "message after", "close"]

    def test_worker_updating_after_the_window_is_gone(self):
        window = self.start_driver(self.SCRIPT, linger=True)
        time.sleep(0.5)  # the worker is updating without pause now
        server.close_window(window)
        # The window answers its close at once, however busy the worker keeps it.
        self.wait_for_event("run-ended", timeout=3)
        self.assertEqual(self.wait_for_exit(timeout=20), 0)

        log = dict((event.split(" ")[0], (millis, event)) for millis, event in self.log())
        spin = log["spin-done"][1]
        fields = dict(part.split("=") for part in spin.split(" ")[1:])
        # The worker went on after the window had gone, and nothing it did waited.
        self.assertGreater(int(fields["after-gone-ops"]), 0, spin)
        self.assertLess(int(fields["slowest-after-gone-us"]), 1000000, spin)
        self.assertEqual(log["alive"][1], "alive label=0 bar=0")
        for event in ("text-done", "range-done", "pos-done", "message-done", "close-done"):
            self.assertIn(event, log)
        self.assertLess(log["close-done"][0] - log["alive"][0], 1000)
        self.assertIn("worker-end", log)

    def test_process_ends_with_the_window_while_the_worker_still_updates(self):
        window = self.start_driver(self.SCRIPT)
        time.sleep(0.5)
        server.close_window(window)
        self.assertEqual(self.wait_for_exit(timeout=10), 0)
        events = self.events()
        self.assertIn("run-ended", events)
        self.assertNotIn("spin-done", events)


class PicturesTest(unittest.TestCase):
    def test_committed_pictures_are_what_the_script_draws(self):
        with tempfile.TemporaryDirectory(prefix="merovel-images-") as out:
            script = os.path.join(SOURCE_DIR, "res", "make-images.py")
            subprocess.run(["/usr/bin/python3", script, out], check=True, timeout=120)
            pictures = [("splash.png", 400, 300), ("icon.png", 32, 32)]
            pictures += [(f"icons/{size}.png", size, size) for size in (48, 64, 128, 256)]
            for name, width, height in pictures:
                with self.subTest(name=name):
                    made = xdisplay.Picture.from_file(os.path.join(out, name), width, height)
                    committed = xdisplay.Picture.from_file(
                        os.path.join(SOURCE_DIR, "res", name), width, height)
                    self.assertEqual(made.data, committed.data)


if __name__ == "__main__":
    unittest.main()
