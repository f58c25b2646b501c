#!/usr/bin/env python3
"""Checks that the folders of src/ use only the folders below them.

usage: check_ladder.py [SRC_DIR]        (default: the src/ beside this script)

Every #include of a file in src/ that names one of the folders below must
name the file's own folder or one on a lower rung. Folders on the same rung
(startup and units) do not use each other. Includes that name no folder of
src/ (the standard library, the public header, kel/) are not looked at.
Prints each offending line and exits with 1 when there is one, else 0.
"""
import os
import re
import sys

# From the top down; the folders of one rung share a number.
RUNGS = {
    "api": 6,
    "startup": 5,
    "units": 5,
    "fileops": 4,
    "env": 3,
    "path": 2,
    "core": 1,
    "platform": 0,
}

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')


def offences(src_dir):
    found = []
    for folder in sorted(os.listdir(src_dir)):
        folder_path = os.path.join(src_dir, folder)
        if not os.path.isdir(folder_path):
            continue
        if folder not in RUNGS:
            found.append("%s: a folder with no place on the ladder" % folder)
            continue
        for name in sorted(os.listdir(folder_path)):
            path = os.path.join(folder_path, name)
            if not os.path.isfile(path):
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = m.group(1).split("/")
                    if len(target) < 2 or target[0] not in RUNGS or target[0] == folder:
                        continue
                    used = target[0]
                    if RUNGS[used] >= RUNGS[folder]:
                        how = "a sibling" if RUNGS[used] == RUNGS[folder] else "a folder above"
                        found.append("src/%s/%s:%d: includes %s (%s): %s"
                                     % (folder, name, number, m.group(1), how, line.strip()))
    return found


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    src_dir = argv[1] if len(argv) > 1 else os.path.join(here, "..", "src")
    if not os.path.isdir(src_dir):
        print("check_ladder: no folder %s" % src_dir, file=sys.stderr)
        return 2
    found = offences(src_dir)
    for line in found:
        print(line)
    if found:
        print("check_ladder: %d include(s) against the ladder" % len(found), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
