#!/bin/sh
# Fails unless the shared library exports exactly initForMks and normalizeUnit,
# and kelCommon exactly kelPlat and kelInit.
# usage: check_exports.sh linux|win32 VEXMKS_LIB KELCOMMON_LIB
set -u
kind=$1 lib=$2 kel=$3

names() {
  if [ "$kind" = linux ]; then
    nm -D --defined-only "$1" | awk 'NF >= 3 { print $3 }' | sort
  else
    i686-w64-mingw32-objdump -p "$1" |
      awk '/\[Ordinal\/Name Pointer\] Table/ { on = 1; next }
           on && /^[ \t]*\[/ { print $NF; next }
           on { on = 0 }' | sort
  fi
}

check() {
  got=$(names "$1" | tr '\n' ' ')
  if [ "$got" != "$2" ]; then
    echo "FAIL: $1 exports [$got], expected [$2]"
    return 1
  fi
  echo "ok: $1 exports [$got]"
}

rc=0
check "$lib" "initForMks normalizeUnit " || rc=1
check "$kel" "kelInit kelPlat " || rc=1
exit $rc
