#!/usr/bin/env python3
"""Checks that 32-bit Windows files import only DLLs that are part of Windows.

An editor loads tavrin.dll from a plug-in folder of its own, where Windows never looks for the
DLLs it imports, and tavrin.exe is copied anywhere: neither may need a DLL that Windows lacks,
such as a compiler's runtime. Reads the import directory (and the delay-load directory) straight
from the bytes, as the loader does, so the check sees what the link really produced.

usage: check_imports.py FILE...
"""

import struct
import sys

# DLLs of Windows itself, lower case. msvcrt.dll is the system's own C runtime.
SYSTEM_DLLS = {
    "advapi32.dll", "comctl32.dll", "comdlg32.dll", "gdi32.dll", "kernel32.dll", "msvcrt.dll",
    "ntdll.dll", "ole32.dll", "oleaut32.dll", "shell32.dll", "shlwapi.dll", "user32.dll",
    "version.dll", "windowscodecs.dll",
}
PE32_MAGIC = 0x10B
IMPORT_ENTRY = 1
DELAY_IMPORT_ENTRY = 13


class FormatError(Exception):
    pass


def unpack(data, offset, fmt):
    size = struct.calcsize(fmt)
    if offset < 0 or offset + size > len(data):
        raise FormatError(f"truncated at offset {offset}")
    return struct.unpack_from(fmt, data, offset)


def c_string(data, offset):
    end = data.find(b"\0", offset)
    if offset < 0 or offset >= len(data) or end < 0:
        raise FormatError(f"unterminated name at offset {offset}")
    return data[offset:end].decode("ascii", "replace")


def imported_dlls(data):
    """The DLL names of the import and delay-import directories, in table order."""
    (pe,) = unpack(data, 0x3C, "<I")
    if data[pe:pe + 4] != b"PE\0\0":
        raise FormatError("not a PE file")
    section_count, = unpack(data, pe + 6, "<H")
    optional_size, = unpack(data, pe + 20, "<H")
    optional = pe + 24
    magic, = unpack(data, optional, "<H")
    if magic != PE32_MAGIC:
        raise FormatError(f"not a 32-bit image (optional header magic {magic:#x})")
    directory_count, = unpack(data, optional + 92, "<I")
    sections = []
    for i in range(section_count):
        entry = optional + optional_size + 40 * i
        virtual_size, virtual_address, raw_size, raw_offset = unpack(data, entry + 8, "<IIII")
        sections.append((virtual_address, max(virtual_size, raw_size), raw_offset))

    def offset_of(rva):
        for address, size, raw in sections:
            if address <= rva < address + size:
                return raw + rva - address
        raise FormatError(f"RVA {rva:#x} lies in no section")

    names = []
    # IMAGE_IMPORT_DESCRIPTOR: 20 bytes, Name at +12; IMAGE_DELAYLOAD_DESCRIPTOR: 32, DllName at
    # +4. Each table ends with an entry of zeros.
    for entry, size, name_at in ((IMPORT_ENTRY, 20, 12), (DELAY_IMPORT_ENTRY, 32, 4)):
        if directory_count <= entry:
            continue
        rva, _ = unpack(data, optional + 96 + 8 * entry, "<II")
        if rva == 0:
            continue
        at = offset_of(rva)
        while True:
            descriptor = data[at:at + size]
            if len(descriptor) < size:
                raise FormatError("truncated import table")
            if descriptor == bytes(size):
                break
            (name_rva,) = struct.unpack_from("<I", descriptor, name_at)
            names.append(c_string(data, offset_of(name_rva)))
            at += size
    return names


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    failed = False
    for path in sys.argv[1:]:
        with open(path, "rb") as file:
            data = file.read()
        try:
            names = imported_dlls(data)
        except FormatError as error:
            print(f"{path}: {error}")
            failed = True
            continue
        foreign = [name for name in names if name.lower() not in SYSTEM_DLLS]
        if foreign or not names:
            failed = True
            print(f"{path}: imports {', '.join(foreign) or 'nothing'}, which Windows does not have")
        else:
            print(f"{path}: imports only Windows' own {', '.join(names)}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
