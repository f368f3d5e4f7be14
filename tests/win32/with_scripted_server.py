"""Runs a command with the scripted HTTP server listening on 127.0.0.1.

The Windows test programs cannot start a Linux program themselves, so the server is started
here, its port handed on as MEROVEL_SCRIPTED_PORT, and stopped when the command ends. The exit
status is the command's.

    with_scripted_server.py COMMAND [ARGS...]
"""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "..", "net", "scripted_server.py")


def main(argv):
    if not argv:
        print("usage: with_scripted_server.py COMMAND [ARGS...]", file=sys.stderr)
        return 2
    server = subprocess.Popen([sys.executable, SERVER], stdout=subprocess.PIPE, text=True)
    try:
        port = server.stdout.readline().strip()
        if not port.isdigit():
            print("with_scripted_server.py: the server reported no port", file=sys.stderr)
            return 1
        env = dict(os.environ, MEROVEL_SCRIPTED_PORT=port)
        for name in ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy",
                     "NO_PROXY", "all_proxy", "ALL_PROXY"):
            env.pop(name, None)
        return subprocess.call(argv, env=env)
    finally:
        server.terminate()
        server.wait()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
