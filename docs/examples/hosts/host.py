#!/usr/bin/env python3
"""A host in Python: loads the library with ctypes and converts its
arguments. usage: host.py LIBRARY QUANTITY...
LIBRARY is the path of libVexMks.so, or of VexMks.dll (with kelCommon.dll
beside it) for a 32-bit Python on Windows."""
import ctypes
import subprocess
import sys


def usable(library):
    """Runs initForMks in a child Python first: when the installation is
    broken it is the child that the library ends, not this process."""
    check = "import ctypes, sys; ctypes.CDLL(sys.argv[1]).initForMks()"
    return subprocess.run([sys.executable, "-c", check, library]).returncode == 0


def main(library, quantities):
    if not usable(library):
        print("no usable installation", file=sys.stderr)
        return 3
    lib = ctypes.CDLL(library)
    lib.initForMks.restype = ctypes.c_ubyte
    lib.initForMks.argtypes = []
    lib.normalizeUnit.restype = ctypes.c_int
    lib.normalizeUnit.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_double), ctypes.c_char_p]
    lib.initForMks()
    failed = 0
    for text in quantities:
        value = ctypes.c_double()
        unit = ctypes.create_string_buffer(41)
        if lib.normalizeUnit(text.encode(), ctypes.byref(value), unit):
            print(f"{text} = {value.value:.15g} Ohm (unit text '{unit.value.decode()}')")
        else:
            failed = 1
    return failed


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2:]))
