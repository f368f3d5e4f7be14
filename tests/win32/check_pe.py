"""Checks that each Windows executable is of the expected PE kind and imports system DLLs only,
so that it runs on a bare Windows without any runtime installed beside it.

    check_pe.py EXE KIND [EXE KIND...]     KIND: PE32 or PE32+
"""
import re
import shutil
import subprocess
import sys

# What every Windows installation has; the C runtime msvcrt.dll is part of the system.
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "comctl32.dll", "shell32.dll",
               "ole32.dll", "wininet.dll", "ws2_32.dll", "advapi32.dll", "msvcrt.dll"}


def objdump():
    for name in ("x86_64-w64-mingw32-objdump", "i686-w64-mingw32-objdump", "objdump"):
        path = shutil.which(name)
        if path:
            return path
    raise SystemExit("check_pe.py: no objdump found")


def check(exe, kind):
    out = subprocess.run([objdump(), "-p", exe], capture_output=True, text=True)
    if out.returncode != 0:
        return [f"{exe}: objdump failed: {out.stderr.strip()}"]
    problems = []
    magic = re.search(r"^Magic\s+\S+\s+\((PE32\+?)\)", out.stdout, re.M)
    if not magic or magic.group(1) != kind:
        problems.append(f"{exe}: {magic.group(1) if magic else 'no PE header'}, expected {kind}")
    dlls = [name.lower() for name in re.findall(r"DLL Name: (\S+)", out.stdout)]
    if not dlls:
        problems.append(f"{exe}: no imports found")
    for dll in dlls:
        if dll not in SYSTEM_DLLS:
            problems.append(f"{exe}: imports {dll}, which is not a system DLL")
    if not problems:
        print(f"{exe}: {kind}, imports {', '.join(sorted(dlls))}")
    return problems


def main(argv):
    if not argv or len(argv) % 2:
        print("usage: check_pe.py EXE KIND [EXE KIND...]   (KIND: PE32 or PE32+)",
              file=sys.stderr)
        return 2
    problems = []
    for exe, kind in zip(argv[0::2], argv[1::2]):
        if kind not in ("PE32", "PE32+"):
            print(f"check_pe.py: unknown kind {kind}", file=sys.stderr)
            return 2
        problems += check(exe, kind)
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
