"""The Debian packages of the build tree under test, made by cpack into a scratch folder."""
import glob
import os
import subprocess

BINARY_DIR = os.environ["MEROVEL_BINARY_DIR"]
CPACK = os.environ.get("MEROVEL_CPACK") or "cpack"


def field(deb, name):
    return subprocess.run(["dpkg-deb", "-f", deb, name], capture_output=True, text=True,
                          check=True).stdout.strip()


def build(folder):
    """Runs cpack into `folder`; gives {package name: .deb path}."""
    done = subprocess.run([CPACK, "-G", "DEB", "--config",
                           os.path.join(BINARY_DIR, "CPackConfig.cmake"), "-B", folder],
                          capture_output=True, text=True, timeout=600)
    if done.returncode != 0:
        raise AssertionError("cpack failed:\n" + done.stdout + done.stderr)
    return {field(deb, "Package"): deb for deb in glob.glob(os.path.join(folder, "*.deb"))}
