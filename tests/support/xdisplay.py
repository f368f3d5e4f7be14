"""A private X server (Xvfb) for the window tests, and the few things they do on it: find a
window, read its geometry and properties, press keys, click, close it the way a window manager
would, and take screenshots as RGB pixels.

Xvfb picks a free display number itself (-displayfd). No window manager runs: the tests see the
positions and sizes the program asks for. Tools: xdotool, xwininfo and xprop (x11-utils),
ImageMagick's import and stream; nothing outside Python's standard library is imported.
"""
import ctypes
import ctypes.util
import os
import re
import subprocess
import time

WIDTH, HEIGHT = 1280, 1024


class XServer:
    """An Xvfb of WIDTH x HEIGHT x 24 on a display of its own, until stop()."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{WIDTH}x{HEIGHT}x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as pipe:
            while not number.endswith(b"\n"):
                chunk = pipe.read(1)
                if not chunk:
                    self.process.kill()
                    raise RuntimeError("Xvfb ended before it named its display")
                number += chunk
        self.display = ":" + number.decode().strip()

    def env(self, **extra):
        """The environment for a program on this display (no accessibility bus to look for).
        LSAN_SUPPRESSIONS_FILE, if given, is added to LSAN_OPTIONS for sanitizer builds."""
        env = dict(os.environ)
        env.pop("WAYLAND_DISPLAY", None)
        env.update(DISPLAY=self.display, NO_AT_BRIDGE="1", GDK_BACKEND="x11")
        suppressions = extra.pop("LSAN_SUPPRESSIONS_FILE", None)
        if suppressions:
            options = [env["LSAN_OPTIONS"]] if env.get("LSAN_OPTIONS") else []
            env["LSAN_OPTIONS"] = ":".join(options + ["suppressions=" + suppressions])
        env.update(extra)
        return env

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()

    def run(self, *args, check=True):
        result = subprocess.run(list(args), env=self.env(), capture_output=True, timeout=30)
        if check and result.returncode != 0:
            raise RuntimeError(f"{args[0]} failed: {result.stderr.decode(errors='replace')}")
        return result.stdout.decode("utf-8", errors="replace")

    # Windows

    def visible_windows(self, name_pattern):
        """Ids of the mapped windows whose name matches the regular expression."""
        out = self.run("xdotool", "search", "--onlyvisible", "--name", name_pattern, check=False)
        return [int(line) for line in out.split()]

    def wait_for_window(self, name_pattern, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = self.visible_windows(name_pattern)
            if found:
                return found[0]
            time.sleep(0.05)
        raise AssertionError(f"no window named {name_pattern!r} within {timeout} s")

    def wait_until_gone(self, window, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if not self.is_viewable(window):
                return True
            time.sleep(0.05)
        return False

    def is_viewable(self, window):
        result = subprocess.run(["xwininfo", "-id", str(window)], env=self.env(),
                                capture_output=True, timeout=30)
        return result.returncode == 0 and b"IsViewable" in result.stdout

    def geometry(self, window):
        """(x, y, width, height) of the window on the screen."""
        out = self.run("xwininfo", "-id", str(window))
        value = lambda label: int(re.search(label + r":\s+(-?\d+)", out).group(1))
        return (value("Absolute upper-left X"), value("Absolute upper-left Y"),
                value("Width"), value("Height"))

    def prop(self, window, name, fmt=None):
        """xprop's text for one property, empty when it is not set."""
        args = ["xprop", "-id", str(window)]
        if fmt:
            args += ["-f", name, fmt]
        out = self.run(*args, name, check=False)
        return "" if "not found" in out or "no such atom" in out else out

    # Input

    def focus(self, window):
        self.run("xdotool", "windowfocus", "--sync", str(window))

    def key(self, window, *keys):
        """Gives `window` the focus, then presses the keys (xdotool names) one after the other."""
        self.focus(window)
        time.sleep(0.1)
        self.run("xdotool", "key", "--delay", "60", *keys)

    def click(self, x, y, button=1):
        self.run("xdotool", "mousemove", "--sync", str(x), str(y), "click", str(button))

    def close_window(self, window):
        """Asks the window to close as a window manager does for Alt+F4 or its close button: a
        WM_DELETE_WINDOW client message."""
        x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                   ctypes.c_void_p]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

        class ClientMessage(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                        ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                        ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                        ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

        class Event(ctypes.Union):
            _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

        display = x11.XOpenDisplay(self.display.encode())
        if not display:
            raise RuntimeError(f"cannot open {self.display}")
        try:
            event = Event()
            event.xclient.type = 33  # ClientMessage
            event.xclient.window = window
            event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", False)
            event.xclient.format = 32
            event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", False)
            event.xclient.data[1] = 0  # CurrentTime
            x11.XSendEvent(display, window, False, 0, ctypes.byref(event))
            x11.XFlush(display)
        finally:
            x11.XCloseDisplay(display)

    # Pictures

    def screenshot(self):
        out = subprocess.run(["import", "-silent", "-window", "root", "-depth", "8", "rgb:-"],
                             env=self.env(), capture_output=True, timeout=30, check=True).stdout
        return Picture(WIDTH, HEIGHT, out)


    def save_window(self, window, path):
        """A screenshot of the window alone, as an image file (PNG for a .png path)."""
        self.run("import", "-silent", "-window", str(window), path)


class Picture:
    """RGB pixels, row by row."""

    def __init__(self, width, height, data):
        if len(data) != width * height * 3:
            raise ValueError(f"{len(data)} bytes for {width} x {height} RGB")
        self.width, self.height, self.data = width, height, data

    @classmethod
    def from_file(cls, path, width, height):
        """Decodes an image file (PNG and others) with ImageMagick's stream."""
        data = subprocess.run(["stream", "-map", "rgb", "-storage-type", "char", path, "-"],
                              capture_output=True, timeout=30, check=True).stdout
        return cls(width, height, data)

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.data[i:i + 3])

    def region(self, x, y, width, height):
        rows = [self.data[((y + row) * self.width + x) * 3:((y + row) * self.width + x + width) * 3]
                for row in range(height)]
        return Picture(width, height, b"".join(rows))

    def find(self, small):
        """(x, y) of the first place where `small` appears exactly, or None."""
        first_row = small.data[:small.width * 3]
        for y in range(self.height - small.height + 1):
            row = self.data[y * self.width * 3:(y + 1) * self.width * 3]
            start = row.find(first_row)
            while start != -1:
                if start % 3 == 0:
                    x = start // 3
                    if x + small.width <= self.width and self.region(x, y, small.width,
                                                                     small.height).data == small.data:
                        return x, y
                start = row.find(first_row, start + 1)
        return None
