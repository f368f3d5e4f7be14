#!/usr/bin/python3
"""Signs copies of the Windows launchers as a publisher would (osslsigncode, Authenticode with
SHA-256), with a throwaway code-signing certificate from a throwaway CA made here by openssl,
and verifies each signature with `osslsigncode verify` trusting that CA. So that the
verification is known to refuse, a signed copy with one changed byte, a signed copy checked
against another CA and the unsigned exe must each fail it.

    check_signing.py EXE...
"""
import os
import shutil
import subprocess
import sys
import tempfile

import pefile


def run(*command):
    return subprocess.run(command, capture_output=True, text=True)


def must(*command):
    out = run(*command)
    if out.returncode != 0:
        raise SystemExit(f"check_signing.py: {command[0]} {command[1]} failed: "
                         f"{(out.stderr or out.stdout).strip()}")


def make_ca(folder, name):
    """A self-signed CA valid for two days: (certificate, key)."""
    certificate, key = os.path.join(folder, f"{name}.pem"), os.path.join(folder, f"{name}.key")
    must("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
         "-subj", f"/CN=Merovel {name}", "-keyout", key, "-out", certificate,
         "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    return certificate, key


def make_signer(folder, ca):
    """A code-signing certificate issued by the CA: (certificate, key)."""
    certificate, key = os.path.join(folder, "signer.pem"), os.path.join(folder, "signer.key")
    request, extensions = os.path.join(folder, "signer.csr"), os.path.join(folder, "signer.ext")
    with open(extensions, "w") as file:
        file.write("basicConstraints=critical,CA:FALSE\n"
                   "keyUsage=critical,digitalSignature\n"
                   "extendedKeyUsage=codeSigning\n")
    must("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=Merovel test publisher",
         "-keyout", key, "-out", request)
    must("openssl", "x509", "-req", "-in", request, "-CA", ca[0], "-CAkey", ca[1],
         "-set_serial", "2", "-days", "2", "-extfile", extensions, "-out", certificate)
    return certificate, key


def verify(exe, ca_certificate):
    out = run("osslsigncode", "verify", "-CAfile", ca_certificate, "-in", exe)
    return out.returncode == 0, (out.stdout + out.stderr).strip()


def check(exe, folder, signer, ca, other_ca):
    """Signs a copy of the exe in the folder, which may already hold copies of another."""
    problems = []
    copies = tempfile.mkdtemp(dir=folder)
    signed, changed = os.path.join(copies, "signed.exe"), os.path.join(copies, "changed.exe")
    out = run("osslsigncode", "sign", "-certs", signer[0], "-key", signer[1], "-h", "sha256",
              "-n", "Merovel launcher", "-in", exe, "-out", signed)
    if out.returncode != 0:
        return [f"{exe}: osslsigncode sign failed: {(out.stderr or out.stdout).strip()}"]
    ok, log = verify(signed, ca[0])
    if not ok:
        problems.append(f"{exe}: its signed copy fails verification:\n{log}")

    # One byte of code changed after signing.
    shutil.copyfile(signed, changed)
    code = pefile.PE(changed, fast_load=True).sections[0].PointerToRawData + 0x100
    with open(changed, "r+b") as file:
        file.seek(code)
        byte = file.read(1)
        file.seek(code)
        file.write(bytes([byte[0] ^ 0xFF]))
    refusals = {"with one byte changed": (changed, ca[0]),
                "against another CA": (signed, other_ca[0]),
                "unsigned": (exe, ca[0])}
    for case, (candidate, trusted) in refusals.items():
        if verify(candidate, trusted)[0]:
            problems.append(f"{exe}: verification passes {case}")
    if not problems:
        print(f"{exe}: signed ({os.path.getsize(signed)} bytes) and verified against the test CA; "
              f"refused {', '.join(refusals)}")
    return problems


def main(argv):
    if not argv:
        print("usage: check_signing.py EXE...", file=sys.stderr)
        return 2
    for exe in argv:
        if not os.path.isfile(exe):
            print(f"check_signing.py: {exe}: no such file", file=sys.stderr)
            return 2
    with tempfile.TemporaryDirectory(prefix="merovel-signing-") as folder:
        ca = make_ca(folder, "test-ca")
        other_ca = make_ca(folder, "other-ca")
        signer = make_signer(folder, ca)
        problems = []
        for exe in argv:
            problems += check(exe, folder, signer, ca, other_ca)
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
