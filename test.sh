#!/bin/sh
# Builds both targets (native Linux and i686 Windows) and runs every test:
# the native suite directly, the Windows suite under Wine.
# usage: ./test.sh            everything
#        ./test.sh native     only the native build and tests
#        ./test.sh windows    only the i686 build and the Wine tests
set -eu
cd "$(dirname "$0")"
what=${1:-all}
jobs=$(nproc 2>/dev/null || echo 2)

sh scripts/setup.sh

rc=0
if [ "$what" = all ] || [ "$what" = native ]; then
  cmake --preset native >/dev/null
  cmake --build --preset native -j "$jobs"
  ctest --preset native -j "$jobs" || rc=1
fi

if [ "$what" = all ] || [ "$what" = windows ]; then
  export WINEDEBUG=-all
  export WINEPREFIX="${WINEPREFIX:-$HOME/.wine-vexmks}"
  cmake --preset i686 >/dev/null
  cmake --build --preset i686 -j "$jobs"
  # One Wine server for the whole run (creating the prefix on first use),
  # stopped at the end whatever happened.
  timeout 300 wineboot -i >/dev/null 2>&1 || true
  wineserver -p
  trap 'wineserver -k 2>/dev/null || true' EXIT
  ctest --preset i686 -j "$jobs" || rc=1
fi

if [ $rc -ne 0 ]; then
  echo "test.sh: some tests failed" >&2
fi
exit $rc
