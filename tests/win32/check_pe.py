#!/usr/bin/python3
"""Checks each Windows launcher as it is released: of the expected PE kind, importing system DLLs
only (so that it runs on a bare Windows without any runtime beside it), large-address-aware,
small, with 64-bit time functions, without debug information or a build path but naming its symbol file beside it (by
.gnu_debuglink and build id), with an application manifest that runs it as the invoking user,
DPI aware, with the classic controls, with its icon at 16, 32, 48, 64, 128 and 256 pixels and a
version resource that names the product.

    check_pe.py [--build-path DIR]... EXE KIND [EXE KIND...]     KIND: PE32 or PE32+

Reads the resources with Debian's python3-pefile, hence /usr/bin/python3.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ElementTree
import zlib

import pefile

# What every Windows installation has; the C runtime msvcrt.dll is part of the system.
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "comctl32.dll", "shell32.dll",
               "ole32.dll", "wininet.dll", "ws2_32.dll", "advapi32.dll", "msvcrt.dll"}

# A self-update moves the whole exe; with its debug information it was 15 to 16 MB.
MAX_SIZE = 4 * 1024 * 1024
ICON_SIZES = {16, 32, 48, 64, 128, 256}
PRODUCT_NAME = "Merovel"

ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"
DPI_2005 = "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}"
DPI_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"
SUPPORTED_OS = {
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}": "Vista",
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "10 and 11",
}
RT_MANIFEST = 24


def objdump():
    for name in ("x86_64-w64-mingw32-objdump", "i686-w64-mingw32-objdump", "objdump"):
        path = shutil.which(name)
        if path:
            return path
    raise SystemExit("check_pe.py: no objdump found")


def check_kind_and_imports(exe, kind):
    out = subprocess.run([objdump(), "-p", exe], capture_output=True, text=True)
    if out.returncode != 0:
        return [f"objdump failed: {out.stderr.strip()}"], []
    problems = []
    magic = re.search(r"^Magic\s+\S+\s+\((PE32\+?)\)", out.stdout, re.M)
    if not magic or magic.group(1) != kind:
        problems.append(f"{magic.group(1) if magic else 'no PE header'}, expected {kind}")
    dlls = [name.lower() for name in re.findall(r"DLL Name: (\S+)", out.stdout)]
    if not dlls:
        problems.append("no imports found")
    for dll in dlls:
        if dll not in SYSTEM_DLLS:
            problems.append(f"imports {dll}, which is not a system DLL")
    return problems, dlls


def section_names(pe, data):
    """Section names, with the long ones (/N) looked up in the COFF string table."""
    strings = pe.FILE_HEADER.PointerToSymbolTable + 18 * pe.FILE_HEADER.NumberOfSymbols
    names = []
    for section in pe.sections:
        name = section.Name.rstrip(b"\0").decode("ascii", "replace")
        if name.startswith("/") and name[1:].isdigit() and pe.FILE_HEADER.PointerToSymbolTable:
            start = strings + int(name[1:])
            name = data[start:data.index(b"\0", start)].decode("ascii", "replace")
        names.append(name)
    return names


def build_id(pe):
    """The CodeView record's GUID and age, by which a minidump names the exe's symbols."""
    for entry in getattr(pe, "DIRECTORY_ENTRY_DEBUG", []):
        if entry.entry is not None and getattr(entry.entry, "CvSignature", None) == b"RSDS":
            return entry.entry.Signature_String
    return None


def check_stripped(exe, pe, data, build_paths):
    problems = []
    names = section_names(pe, data)
    debug = [name for name in names if name.startswith(".debug")]
    if debug:
        problems.append(f"carries debug information ({', '.join(debug)})")
    if pe.FILE_HEADER.NumberOfSymbols:
        problems.append(f"carries a symbol table of {pe.FILE_HEADER.NumberOfSymbols} symbols")
    for path in build_paths:
        for encoded in (path.encode(), path.encode("utf-16-le")):
            if encoded in data:
                problems.append(f"names the build path {path} {data.count(encoded)} times")
    if build_id(pe) is None:
        problems.append("has no build id")
    # The symbols beside it: .gnu_debuglink holds the file's name, padding to 4 bytes and the
    # CRC-32 of its content.
    if ".gnu_debuglink" not in names:
        return problems + ["has no .gnu_debuglink section naming its symbol file"]
    link = pe.sections[names.index(".gnu_debuglink")].get_data()
    name = link[:link.index(b"\0")].decode()
    crc = int.from_bytes(link[(len(name) + 4) & ~3:][:4], "little")
    symbols = os.path.join(os.path.dirname(exe), name)
    if name != os.path.basename(exe) + ".debug":
        problems.append(f".gnu_debuglink names {name}, not {os.path.basename(exe)}.debug")
    elif not os.path.isfile(symbols):
        problems.append(f"its symbol file {symbols} is missing")
    else:
        with open(symbols, "rb") as file:
            content = file.read()
        if zlib.crc32(content) != crc:
            problems.append(f"{symbols} is not the symbol file it was stripped from (CRC-32)")
        symbol_pe = pefile.PE(data=content)
        if ".debug_info" not in section_names(symbol_pe, content):
            problems.append(f"{symbols} holds no .debug_info")
        if build_id(symbol_pe) != build_id(pe):
            problems.append(f"{symbols} has the build id {build_id(symbol_pe)}, "
                            f"the exe {build_id(pe)}")
    return problems


def resources(pe, type_id):
    """(resource id, data) of every resource of a type, in any language."""
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return []
    found = []
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if kind.id != type_id:
            continue
        for entry in kind.directory.entries:
            for language in entry.directory.entries:
                rva, size = language.data.struct.OffsetToData, language.data.struct.Size
                found.append((entry.id, pe.get_data(rva, size)))
    return found


def check_manifest(pe):
    manifests = [data for rid, data in resources(pe, RT_MANIFEST) if rid == 1]
    if not manifests:
        return ["has no application manifest (resource 1 of type 24)"]
    try:
        root = ElementTree.fromstring(manifests[0])
    except ElementTree.ParseError as error:
        return [f"its application manifest is not well-formed XML: {error}"]
    problems = []
    levels = [element.get("level") for element in root.iter(f"{ASM_V3}requestedExecutionLevel")]
    if levels != ["asInvoker"]:
        problems.append(f"its manifest requests the execution level {levels}, not asInvoker")
    dpi_aware = [element.text for element in root.iter(f"{DPI_2005}dpiAware")]
    if dpi_aware != ["true/pm"]:
        problems.append(f"its manifest's dpiAware is {dpi_aware}, not per-monitor (true/pm)")
    awareness = [element.text for element in root.iter(f"{DPI_2016}dpiAwareness")]
    if not awareness or not awareness[0].replace(" ", "").lower().startswith("permonitorv2"):
        problems.append(f"its manifest's dpiAwareness is {awareness}, not PerMonitorV2 first")
    supported = {element.get("Id") for element in root.iter(f"{COMPATIBILITY}supportedOS")}
    missing = [name for guid, name in SUPPORTED_OS.items() if guid not in supported]
    if missing:
        problems.append(f"its manifest names no supportedOS for Windows {', '.join(missing)}")
    # Common controls version 6 would draw the progress bar in the smooth themed style.
    for identity in root.iter(f"{ASM_V1}assemblyIdentity"):
        if identity.get("name", "").lower() == "microsoft.windows.common-controls":
            problems.append("its manifest depends on the common controls version 6")
    return problems


def check_icons(pe):
    icons = {rid: data for rid, data in resources(pe, pefile.RESOURCE_TYPE["RT_ICON"])}
    groups = resources(pe, pefile.RESOURCE_TYPE["RT_GROUP_ICON"])
    if not groups:
        return ["has no icon"]
    problems = []
    for group_id, group in groups:
        # GRPICONDIR: reserved, type, count; then 14-byte entries whose width 0 means 256 and
        # whose last two bytes name the RT_ICON resource.
        count = int.from_bytes(group[4:6], "little")
        sizes = set()
        for index in range(count):
            entry = group[6 + 14 * index:6 + 14 * (index + 1)]
            width, height = entry[0] or 256, entry[1] or 256
            icon_id = int.from_bytes(entry[12:14], "little")
            if icon_id not in icons:
                problems.append(f"icon {group_id} names the missing image {icon_id}")
            if width != height:
                problems.append(f"icon {group_id} has a {width} x {height} image")
            sizes.add(width)
        if not ICON_SIZES <= sizes:
            problems.append(f"icon {group_id} has the sizes {sorted(sizes)}, "
                            f"not all of {sorted(ICON_SIZES)}")
    return problems


def check_version(pe):
    if not hasattr(pe, "VS_FIXEDFILEINFO"):
        return ["has no version resource"]
    fixed = pe.VS_FIXEDFILEINFO[0]
    numbers = (f"{fixed.FileVersionMS >> 16}.{fixed.FileVersionMS & 0xFFFF}."
               f"{fixed.FileVersionLS >> 16}.{fixed.FileVersionLS & 0xFFFF}")
    strings = {}
    for info in getattr(pe, "FileInfo", [[]])[0]:
        for table in getattr(info, "StringTable", []):
            strings.update({key.decode(): value.decode() for key, value in table.entries.items()})
    problems = []
    if strings.get("ProductName") != PRODUCT_NAME:
        problems.append(f"its version resource names the product {strings.get('ProductName')!r}")
    for key in ("FileDescription", "CompanyName", "LegalCopyright", "OriginalFilename"):
        if not strings.get(key):
            problems.append(f"its version resource has no {key}")
    for key in ("FileVersion", "ProductVersion"):
        if (strings.get(key) or "").replace(", ", ".") != numbers:
            problems.append(f"its version resource's {key} is {strings.get(key)!r}, "
                            f"the numbers are {numbers}")
    if fixed.FileVersionMS == 0 and fixed.FileVersionLS == 0:
        problems.append("its version resource has no file version")
    return problems


# msvcrt's time functions of a 32-bit time_t, which end in January 2038: in PE32 the plain
# names are those too. Debian's prebuilt libgcrypt and libgpg-error, linked in statically, still
# take msvcrt's plain time, localtime and _fstat in the i686 build, for a seed file and for log
# time stamps the launcher never uses. What the launcher converts itself (a zip entry's time)
# goes through _mktime64, which both builds must import; "now" comes from the system clock
# through std::chrono, no msvcrt function at all.
TIME32 = {"_time32", "_mktime32", "_localtime32", "_gmtime32", "_mkgmtime32", "_ctime32",
          "_difftime32", "_utime32", "_wutime32", "_futime32"}
TIME32_PLAIN = {"mktime", "gmtime", "_mkgmtime", "_utime", "_wutime", "_futime", "_stat",
                "_wstat"}
TIME64_NEEDED = {"_mktime64"}


def check_time_functions(pe, kind):
    names = set()
    for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
        if entry.dll.decode("ascii", "replace").lower() == "msvcrt.dll":
            names |= {i.name.decode("ascii", "replace") for i in entry.imports if i.name}
    forbidden = TIME32 | (TIME32_PLAIN if kind == "PE32" else set())
    problems = [f"imports msvcrt's {name}, of a 32-bit time" for name in sorted(names & forbidden)]
    problems += [f"does not import msvcrt's {name}" for name in sorted(TIME64_NEEDED - names)]
    return problems


def check(exe, kind, build_paths):
    problems, dlls = check_kind_and_imports(exe, kind)
    size = os.path.getsize(exe)
    if size > MAX_SIZE:
        problems.append(f"{size} bytes, more than {MAX_SIZE}")
    with open(exe, "rb") as file:
        data = file.read()
    pe = pefile.PE(data=data)
    if not pe.FILE_HEADER.Characteristics & pefile.IMAGE_CHARACTERISTICS[
            "IMAGE_FILE_LARGE_ADDRESS_AWARE"]:
        problems.append("not large-address-aware")
    problems += check_stripped(exe, pe, data, build_paths)
    problems += check_manifest(pe)
    problems += check_icons(pe)
    problems += check_version(pe)
    problems += check_time_functions(pe, kind)
    if not problems:
        print(f"{exe}: {kind}, {size} bytes, large-address-aware, stripped, asInvoker, "
              f"DPI aware, icon {'/'.join(map(str, sorted(ICON_SIZES)))}, "
              f"imports {', '.join(sorted(dlls))}")
    return [f"{exe}: {problem}" for problem in problems]


def main(argv):
    parser = argparse.ArgumentParser(
        prog="check_pe.py",
        usage="check_pe.py [--build-path DIR]... EXE KIND [EXE KIND...]   (KIND: PE32 or PE32+)")
    parser.add_argument("--build-path", action="append", default=[],
                        help="a folder whose name must not occur in the exe")
    parser.add_argument("pairs", nargs="*")
    args = parser.parse_args(argv)
    if not args.pairs or len(args.pairs) % 2:
        parser.print_usage(sys.stderr)
        return 2
    problems = []
    for exe, kind in zip(args.pairs[0::2], args.pairs[1::2]):
        if kind not in ("PE32", "PE32+"):
            print(f"check_pe.py: unknown kind {kind}", file=sys.stderr)
            return 2
        if not os.path.isfile(exe):
            print(f"check_pe.py: {exe}: no such file", file=sys.stderr)
            return 2
        problems += check(exe, kind, args.build_path)
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
