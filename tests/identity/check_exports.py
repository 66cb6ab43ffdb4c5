#!/usr/bin/env python3
"""Checks that a built module exports exactly the names (and, for a DLL, ordinals) of tavrin.def.

Reads the export directory of a PE file or the dynamic symbol table of an ELF file straight from
the bytes, so the check sees what a loader sees and needs no tool of the platform.

usage: check_exports.py tavrin.def MODULE
"""

import re
import struct
import sys


class FormatError(Exception):
    pass


DEF_KEYWORDS = {"LIBRARY", "NAME", "EXPORTS", "DESCRIPTION", "HEAPSIZE", "STACKSIZE",
                "SECTIONS", "VERSION"}


def read_def(path):
    """The (name, ordinal) pairs of the EXPORTS section."""
    exports = {}
    in_exports = False
    with open(path, encoding="ascii") as lines:
        for line in lines:
            line = line.split(";", 1)[0].strip()
            if not line:
                continue
            keyword = line.split()[0]
            if keyword in DEF_KEYWORDS:
                in_exports = keyword == "EXPORTS"
                continue
            match = re.fullmatch(r"(\w+)\s+@(\d+)", line)
            if in_exports and match:
                exports[match.group(1)] = int(match.group(2))
            elif in_exports:
                raise FormatError(f"{path}: cannot read export line {line!r}")
    return exports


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


# ----- PE ---------------------------------------------------------------------------------------
#   DOS header +0x3C e_lfanew -> "PE\0\0", COFF header (20 bytes), optional header (data directory
#   0 is the export table). Export directory: +16 Base, +20 NumberOfFunctions, +24 NumberOfNames,
#   +28 AddressOfFunctions, +32 AddressOfNames, +36 AddressOfNameOrdinals (RVAs).
IMAGE_FILE_MACHINE_I386 = 0x14C
IMAGE_FILE_DLL = 0x2000
PE32_MAGIC = 0x10B


def pe_exports(data):
    (pe_offset,) = unpack(data, 0x3C, "<I")
    if data[pe_offset:pe_offset + 4] != b"PE\0\0":
        raise FormatError("no PE signature")
    machine, section_count, _, _, _, optional_size, characteristics = unpack(
        data, pe_offset + 4, "<HHIIIHH")
    if machine != IMAGE_FILE_MACHINE_I386:
        raise FormatError(f"machine 0x{machine:X}, expected i386")
    if not characteristics & IMAGE_FILE_DLL:
        raise FormatError("not a DLL")
    optional = pe_offset + 24
    (magic,) = unpack(data, optional, "<H")
    if magic != PE32_MAGIC:
        raise FormatError(f"optional header magic 0x{magic:X}, expected PE32")
    (directory_count,) = unpack(data, optional + 92, "<I")
    if directory_count < 1:
        return {}
    export_rva, _ = unpack(data, optional + 96, "<II")
    if export_rva == 0:
        return {}

    sections = []
    table = optional + optional_size
    for i in range(section_count):
        virtual_size, virtual_address, raw_size, raw_offset = unpack(
            data, table + 40 * i + 8, "<IIII")
        sections.append((virtual_address, max(virtual_size, raw_size), raw_offset))

    def at(rva):
        for address, size, raw in sections:
            if address <= rva < address + size:
                return raw + rva - address
        raise FormatError(f"RVA 0x{rva:X} lies in no section")

    base, function_count, name_count, functions, names, ordinals = unpack(
        data, at(export_rva) + 16, "<IIIIII")
    exports = {}
    named = set()
    for i in range(name_count):
        (name_rva,) = unpack(data, at(names) + 4 * i, "<I")
        (index,) = unpack(data, at(ordinals) + 2 * i, "<H")
        name = c_string(data, at(name_rva))
        if index >= function_count:
            raise FormatError(f"export {name} has index {index} beyond the address table")
        exports[name] = base + index
        named.add(index)
    # A slot with an address but no name would be an export by ordinal only.
    for index in range(function_count):
        (address,) = unpack(data, at(functions) + 4 * index, "<I")
        if address != 0 and index not in named:
            exports[f"<ordinal {base + index} without a name>"] = base + index
    return exports


# ----- ELF --------------------------------------------------------------------------------------
#   Section headers from e_shoff; .dynsym (type SHT_DYNSYM) names its string table by sh_link.
#   A symbol is exported when it is defined (st_shndx != 0), global or weak, and of default or
#   protected visibility.
SHT_DYNSYM = 11
STB_GLOBAL, STB_WEAK = 1, 2
STV_DEFAULT, STV_PROTECTED = 0, 3


def elf_exports(data):
    elf_class, encoding = data[4], data[5]
    if encoding != 1:
        raise FormatError("not a little-endian ELF file")
    is64 = elf_class == 2
    if is64:
        shoff, = unpack(data, 0x28, "<Q")
        shentsize, shnum = unpack(data, 0x3A, "<HH")
        section_fmt, symbol_fmt, symbol_size = "<IIQQQQIIQQ", "<IBBHQQ", 24
    else:
        shoff, = unpack(data, 0x20, "<I")
        shentsize, shnum = unpack(data, 0x2E, "<HH")
        section_fmt, symbol_fmt, symbol_size = "<IIIIIIIIII", "<IIIBBH", 16
    sections = [unpack(data, shoff + shentsize * i, section_fmt) for i in range(shnum)]
    exports = {}
    for _, kind, _, _, offset, size, link, _, _, _ in sections:
        if kind != SHT_DYNSYM:
            continue
        strings = sections[link][4]
        for i in range(1, size // symbol_size):
            fields = unpack(data, offset + symbol_size * i, symbol_fmt)
            if is64:
                name, info, other, shndx = fields[0], fields[1], fields[2], fields[3]
            else:
                name, info, other, shndx = fields[0], fields[3], fields[4], fields[5]
            binding, visibility = info >> 4, other & 3
            if shndx == 0 or binding not in (STB_GLOBAL, STB_WEAK):
                continue
            if visibility not in (STV_DEFAULT, STV_PROTECTED):
                continue
            exports[c_string(data, strings + name)] = None
    return exports


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    expected = read_def(argv[1])
    with open(argv[2], "rb") as module:
        data = module.read()
    try:
        if data[:2] == b"MZ":
            found = pe_exports(data)
        elif data[:4] == b"\x7fELF":
            found = elf_exports(data)
            expected = {name: None for name in expected}
        else:
            raise FormatError("neither a PE nor an ELF file")
    except FormatError as error:
        print(f"{argv[2]}: {error}", file=sys.stderr)
        return 1

    def show(name, ordinal):
        return name if ordinal is None else f"{name} @{ordinal}"

    problems = []
    for name in sorted(set(found) - set(expected)):
        why = " (decorated name)" if re.search(r"@\d+$|^_", name) else ""
        problems.append(f"unexpected export {show(name, found[name])}{why}")
    for name in sorted(set(expected) - set(found)):
        problems.append(f"missing export {show(name, expected[name])}")
    for name in sorted(set(expected) & set(found)):
        if expected[name] != found[name]:
            problems.append(f"export {name} has ordinal {found[name]}, expected {expected[name]}")
    for problem in problems:
        print(f"{argv[2]}: {problem}", file=sys.stderr)
    if problems:
        return 1
    listing = ", ".join(show(name, found[name]) for name in sorted(found, key=str))
    print(f"{argv[2]}: {len(found)} exports as listed: {listing}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
