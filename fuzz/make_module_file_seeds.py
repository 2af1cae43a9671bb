#!/usr/bin/env python3
"""Writes the seed corpus of module_file_fuzzer (fuzz/corpus_module_file).

Usage: make_module_file_seeds.py MODULE.so MODULE.dll OUTPUT_DIR

The seeds are small: minimal ELF and PE files that the check accepts, cuts
of them that it refuses, and the first 4 KB of a real .so and .dll, each
as cut (refused: its segments and sections lie past the cut) and fitted to
the cut (every range that lies past it made empty, so that the check
accepts real headers and the fuzzer mutates them from there).
"""

import os
import struct
import sys

CUT = 4096


def minimal_elf64():
    header = bytearray(64)
    header[0:4] = b"\x7fELF"
    header[4:7] = bytes([2, 1, 1])  # 64-bit, little-endian, version 1
    struct.pack_into("<HHI", header, 16, 3, 62, 1)  # ET_DYN, x86-64
    struct.pack_into("<QQQ", header, 24, 0, 64, 0)  # entry, phoff, shoff
    struct.pack_into("<HHHHHH", header, 52, 64, 56, 1, 0, 0, 0)
    load = struct.pack("<IIQQQQQQ", 1, 5, 0, 0, 0, 120, 120, 0x1000)
    return bytes(header) + load


def minimal_elf32_big_endian():
    header = bytearray(52)
    header[0:4] = b"\x7fELF"
    header[4:7] = bytes([1, 2, 1])  # 32-bit, big-endian, version 1
    struct.pack_into(">HHI", header, 16, 3, 8, 1)  # ET_DYN, MIPS
    struct.pack_into(">III", header, 24, 0, 52, 0)  # entry, phoff, shoff
    struct.pack_into(">IHHHHHH", header, 36, 0, 52, 32, 1, 0, 0, 0)
    load = struct.pack(">IIIIIIII", 1, 0, 0, 0, 84, 84, 5, 0x1000)
    return bytes(header) + load


def minimal_pe32():
    """A DLL of one section, with an export directory inside it."""
    data = bytearray(1024)
    data[0:2] = b"MZ"
    struct.pack_into("<I", data, 0x3C, 64)
    pe = 64
    data[pe:pe + 4] = b"PE\0\0"
    # Machine i386, 1 section, no symbols, optional header of 224 bytes,
    # an executable DLL.
    struct.pack_into("<HHIIIHH", data, pe + 4, 0x14C, 1, 0, 0, 0, 224, 0x2102)
    optional = pe + 24
    struct.pack_into("<H", data, optional, 0x10B)
    struct.pack_into("<I", data, optional + 56, 0x2000)  # SizeOfImage
    struct.pack_into("<I", data, optional + 60, 512)  # SizeOfHeaders
    struct.pack_into("<I", data, optional + 92, 16)  # NumberOfRvaAndSizes
    struct.pack_into("<II", data, optional + 96, 0x1000, 0x40)  # exports
    section = optional + 224
    data[section:section + 8] = b".edata\0\0"
    struct.pack_into("<IIII", data, section + 8, 0x200, 0x1000, 0x200, 0x200)
    struct.pack_into("<I", data, section + 36, 0x40000040)
    return bytes(data)


def fitted_elf(cut):
    """The cut's program headers shortened to it, its section headers
    dropped. The real module is a 64-bit little-endian file."""
    data = bytearray(cut)
    phoff, = struct.unpack_from("<Q", data, 32)
    phentsize, phnum = struct.unpack_from("<HH", data, 54)
    for i in range(phnum):
        entry = phoff + i * phentsize
        offset, = struct.unpack_from("<Q", data, entry + 8)
        size, = struct.unpack_from("<Q", data, entry + 32)
        if offset > len(data):
            offset = size = 0
        size = min(size, len(data) - offset)
        struct.pack_into("<Q", data, entry + 8, offset)
        struct.pack_into("<Q", data, entry + 32, size)
    struct.pack_into("<Q", data, 40, 0)  # no section headers
    return bytes(data)


def fitted_pe(cut):
    """The cut's sections without the raw data that lies past it, and no
    symbol table."""
    data = bytearray(cut)
    pe, = struct.unpack_from("<I", data, 0x3C)
    sections, = struct.unpack_from("<H", data, pe + 6)
    optional_size, = struct.unpack_from("<H", data, pe + 20)
    struct.pack_into("<II", data, pe + 12, 0, 0)  # no symbol table
    headers, = struct.unpack_from("<I", data, pe + 24 + 60)
    struct.pack_into("<I", data, pe + 24 + 60, min(headers, len(data)))
    table = pe + 24 + optional_size
    for i in range(sections):
        entry = table + i * 40
        size, offset = struct.unpack_from("<II", data, entry + 16)
        if offset + size > len(data):
            struct.pack_into("<II", data, entry + 16, 0, 0)
    return bytes(data)


def main():
    so_path, dll_path, out = sys.argv[1:4]
    os.makedirs(out, exist_ok=True)
    with open(so_path, "rb") as f:
        so_cut = f.read(CUT)
    with open(dll_path, "rb") as f:
        dll_cut = f.read(CUT)
    elf64 = minimal_elf64()
    pe32 = minimal_pe32()
    seeds = {
        "elf64_minimal": elf64,
        "elf64_header_cut": elf64[:40],
        "elf32_big_endian_minimal": minimal_elf32_big_endian(),
        "pe32_minimal": pe32,
        "pe32_cut_in_pe_header": pe32[:100],
        "so_first_4k": so_cut,
        "so_first_4k_fitted": fitted_elf(so_cut),
        "dll_first_4k": dll_cut,
        "dll_first_4k_fitted": fitted_pe(dll_cut),
    }
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
