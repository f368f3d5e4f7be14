"""What the end-to-end tests share: files read and written whole, digests, manifests as an
update server serves them, a stand-in main program, a Linux launcher started without a display,
and the installation's data folder as a test judges it."""
import hashlib
import os
import subprocess

MANIFEST_REQUEST = "GET /qtpd/main.asp?flag=u&Ver=201 HTTP/1.1"

# A stand-in for the main program that records the arguments it was started with.
RECORDER = b"""#!/bin/sh
here=$(dirname "$0")
printf '%s\\n' "$@" > "$here/ran-with.txt"
"""


def md5(data):
    return hashlib.md5(data).hexdigest()


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    """Writes `data` (bytes, or text as UTF-8) to `path`, making the folders above it."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def manifest(lines, page=b"<html>release</html>\r\n"):
    """A manifest: `page`, the end-of-page marker, then `lines` (bytes, without line ends) as
    its file list, every line ended with CR LF."""
    return page + b"[HTML_END]\r\n[FILE_LIST_BEGIN]\r\n" + \
        b"".join(line + b"\r\n" for line in lines) + b"[FILE_LIST_END]\r\n"


def console_env():
    """The environment without a display: the launcher reports on standard error."""
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    return env


def start_launcher(launcher, cwd, output=subprocess.PIPE, **kwargs):
    """Starts `launcher` from `cwd` without a display, its output going to `output` (piped
    unless told; a caller that never reads it passes DEVNULL, so a full pipe cannot stall the
    launcher)."""
    return subprocess.Popen([launcher], cwd=cwd, env=console_env(), stdin=subprocess.DEVNULL,
                            stdout=output, stderr=output, **kwargs)


# The launcher's own files in data/ that stay from one start to the next.
OWN_FILES = {"launcher.lock", "launcher.digests"}


def data_folder(install):
    """The names in `install`/data, sorted. The lock, the digest cache and the log are the
    launcher's own files and always stay; whatever else is there a pass left behind."""
    return sorted(n for n in os.listdir(os.path.join(install, "data"))
                  if n not in OWN_FILES and not n.startswith("launcher.log"))
