#!/usr/bin/env python3
"""A Python host: loads libVexMks.so by path through ctypes and converts."""
import ctypes
import sys

lib = ctypes.CDLL(sys.argv[1])
lib.initForMks.restype = ctypes.c_ubyte
lib.initForMks.argtypes = []
lib.normalizeUnit.restype = ctypes.c_int
lib.normalizeUnit.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_double), ctypes.c_char_p]

failures = 0


def convert(text):
    value = ctypes.c_double(-1.0)
    unit = ctypes.create_string_buffer(64)
    ok = lib.normalizeUnit(text.encode(), ctypes.byref(value), unit)
    return ok, value.value, unit.value.decode()


if lib.initForMks() != 1:
    print("FAIL initForMks did not return 1")
    sys.exit(1)

for text, want, want_unit in [("10k", 10000.0, "k"), ("4.7 M", 4700000.0, "M"), ("2.2u", 2.2e-6, "u")]:
    ok, value, unit = convert(text)
    if ok != 1 or abs(value - want) > abs(want) * 1e-12 or unit != want_unit:
        print(f"FAIL {text}: {ok} {value!r} {unit!r}")
        failures += 1
    else:
        print(f"ok {text} = {value!r} Ohm")

for text, want_unit in [("k10", ""), ("5 NOSUCHUNIT", "NOSUCHUNIT")]:
    ok, value, unit = convert(text)
    if ok != 0 or value != 0.0 or unit != want_unit:
        print(f"FAIL {text}: {ok} {value!r} {unit!r}")
        failures += 1
    else:
        print(f"ok {text} fails as it should")

sys.exit(1 if failures else 0)
