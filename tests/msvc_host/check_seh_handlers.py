#!/usr/bin/env python3
"""Checks that Windows accepts the structured-exception handlers inside a 32-bit DLL.

The stream-call guard links a handler of tavrin.dll into the exception chain by hand. Windows
calls it only if the DLL does not carry the NO_SEH flag, and, when the DLL has a SafeSEH table,
only if the table lists it; a DLL with neither is taken as it is, even by a host linked with
/SAFESEH. So the DLL must keep both away. Reads the PE header straight from the bytes.

usage: check_seh_handlers.py MODULE.dll
"""

import struct
import sys

NO_SEH = 0x0400
PE32_MAGIC = 0x10B
LOAD_CONFIG_ENTRY = 10
# IMAGE_LOAD_CONFIG_DIRECTORY32: SEHandlerTable at 64, SEHandlerCount at 68.
SE_HANDLER_COUNT_OFFSET = 68


def rva_to_offset(sections, rva):
    for virtual_address, virtual_size, raw_offset, raw_size in sections:
        if virtual_address <= rva < virtual_address + max(virtual_size, raw_size):
            return raw_offset + rva - virtual_address
    raise ValueError(f"RVA {rva:#x} lies in no section")


def problems(data):
    (pe_offset,) = struct.unpack_from("<I", data, 0x3C)
    if data[pe_offset:pe_offset + 4] != b"PE\0\0":
        return ["not a PE file"]
    section_count, = struct.unpack_from("<H", data, pe_offset + 6)
    optional_size, = struct.unpack_from("<H", data, pe_offset + 20)
    optional = pe_offset + 24
    magic, = struct.unpack_from("<H", data, optional)
    if magic != PE32_MAGIC:
        return [f"not a 32-bit image (optional header magic {magic:#x})"]
    found = []
    characteristics, = struct.unpack_from("<H", data, optional + 70)
    if characteristics & NO_SEH:
        found.append("the NO_SEH flag is set: Windows would refuse the guard's handler")
    directory_count, = struct.unpack_from("<I", data, optional + 92)
    if directory_count > LOAD_CONFIG_ENTRY:
        rva, size = struct.unpack_from("<II", data, optional + 96 + 8 * LOAD_CONFIG_ENTRY)
        if rva != 0 and size > SE_HANDLER_COUNT_OFFSET:
            sections = []
            table = optional + optional_size
            for i in range(section_count):
                entry = table + 40 * i
                virtual_size, virtual_address, raw_size, raw_offset = struct.unpack_from(
                    "<IIII", data, entry + 8)
                sections.append((virtual_address, virtual_size, raw_offset, raw_size))
            config = rva_to_offset(sections, rva)
            table_rva, count = struct.unpack_from("<II", data, config + 64)
            if table_rva != 0 or count != 0:
                found.append(f"a SafeSEH table ({count} handlers): Windows would take only "
                             "the handlers it lists")
    return found


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    with open(sys.argv[1], "rb") as module:
        data = module.read()
    found = problems(data)
    for problem in found:
        print(f"{sys.argv[1]}: {problem}")
    if not found:
        print(f"{sys.argv[1]}: no NO_SEH flag and no SafeSEH table")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
