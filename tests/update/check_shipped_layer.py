"""The programs that ship carry none of the file layer's fault injection.

Usage: check_shipped_layer.py --with TEST_PROGRAM SHIPPED_PROGRAM...

The test program is linked with the layer's variant that can be made to fail, so its symbols
show what the check looks for; every shipped program must have none of them.
"""
import subprocess
import sys

# What only the failing variant defines: the entry points that arm it and the stream it slips
# under the core's writes. The shipped variant's inline "never fails" answer is no mark: an
# unoptimised build emits it as a symbol of its own.
MARKS = ("platform::faults::FailNth", "platform::faults::InjectableStream", "fopencookie")


def marks_in(program):
    symbols = subprocess.run(["nm", "-C", program], check=True, capture_output=True,
                             text=True).stdout
    return sorted({mark for mark in MARKS if mark in symbols})


def main(argv):
    if len(argv) < 4 or argv[1] != "--with":
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    with_injection, shipped = argv[2], argv[3:]
    if marks_in(with_injection) != sorted(MARKS):
        print(f"{with_injection}: the fault injection's symbols are not there to look for",
              file=sys.stderr)
        return 1
    failed = 0
    for program in shipped:
        found = marks_in(program)
        if found:
            print(f"{program}: carries the file layer's fault injection ({', '.join(found)})",
                  file=sys.stderr)
            failed = 1
    return failed


if __name__ == "__main__":
    sys.exit(main(sys.argv))
