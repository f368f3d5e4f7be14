"""Writes a copy of a C++ header with every non-ASCII character of it in GBK, as octal escapes.

The launcher's texts are kept once, in UTF-8; the Windows build shows them in the system code
page, GBK. Octal escapes stop after three digits, so no following character is taken in.

    to-gbk.py INPUT OUTPUT
"""
import os
import sys


def convert(text):
    out = []
    for ch in text:
        if ord(ch) < 0x80:
            out.append(ch)
        else:
            out.extend("\\%03o" % b for b in ch.encode("gbk"))
    return "".join(out)


def main(argv):
    if len(argv) != 2:
        print("usage: to-gbk.py INPUT OUTPUT", file=sys.stderr)
        return 2
    source, target = argv
    try:
        with open(source, encoding="utf-8") as f:
            text = f.read()
        # Only the string literals' bytes change; comments may keep any character.
        lines = [convert(line) if '"' in line and not line.lstrip().startswith("//") else line
                 for line in text.splitlines(keepends=True)]
        os.makedirs(os.path.dirname(os.path.abspath(target)), exist_ok=True)
        with open(target, "w", encoding="utf-8") as f:
            f.write("// Made from %s by to-gbk.py: the same texts in GBK.\n" %
                    os.path.basename(source))
            f.writelines(lines)
    except (OSError, UnicodeError) as e:
        print("to-gbk.py: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
