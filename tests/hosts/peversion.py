#!/usr/bin/env python3
"""Prints the version resources of a PE file: a line "resources N" with the
number of VERSIONINFO resources, then "Key=Value" for each string of each."""
import struct
import sys


def main(path):
    data = open(path, "rb").read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    sections = struct.unpack_from("<H", data, pe + 6)[0]
    optional_size = struct.unpack_from("<H", data, pe + 20)[0]
    optional = pe + 24
    # The resource directory is data directory 2 (PE32: the directories
    # start 96 bytes into the optional header).
    rva = struct.unpack_from("<I", data, optional + 96 + 2 * 8)[0]
    table = optional + optional_size
    base = None
    for i in range(sections):
        s = table + 40 * i
        vsize, vaddr, rsize, raw = struct.unpack_from("<IIII", data, s + 8)
        if vaddr <= rva < vaddr + max(vsize, rsize):
            base, delta = raw + (rva - vaddr), vaddr - raw
    if base is None:
        print("resources 0")
        return

    def entries(offset):
        named, ids = struct.unpack_from("<HH", data, base + offset + 12)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", data, base + offset + 16 + 8 * i)
            yield name, target

    leaves = []

    def walk(offset, depth, kind):
        for name, target in entries(offset):
            if depth == 0 and name != 16:   # RT_VERSION
                continue
            if target & 0x80000000:
                walk(target & 0x7FFFFFFF, depth + 1, kind)
            else:
                data_rva, size = struct.unpack_from("<II", data, base + target)
                leaves.append(data[data_rva - delta:data_rva - delta + size])

    walk(0, 0, None)
    print("resources", len(leaves))
    for leaf in leaves:
        strings(leaf, 0, len(leaf))


def strings(block, at, end):
    """Walks the nested (length, value length, type, key, value) records."""
    while at + 6 <= end:
        length, value_length, kind = struct.unpack_from("<HHH", block, at)
        if length == 0:
            break
        key_end = at + 6
        while block[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = block[at + 6:key_end].decode("utf-16-le")
        value_at = (key_end + 2 + 3) & ~3
        if kind == 1 and key not in ("StringFileInfo", "VarFileInfo") and len(key) != 8:
            value = block[value_at:value_at + 2 * value_length].decode("utf-16-le").rstrip("\0")
            print(f"{key}={value}")
        elif key in ("VS_VERSION_INFO", "StringFileInfo") or len(key) == 8:
            children = value_at + (value_length if kind == 0 else 2 * value_length)
            strings(block, (children + 3) & ~3, at + length)
        at = (at + length + 3) & ~3


if __name__ == "__main__":
    main(sys.argv[1])
