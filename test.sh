#!/bin/sh
# Builds both targets (native Linux and i686 Windows) and runs every test:
# the native suite directly, the Windows suite under Wine.
# usage: ./test.sh            everything
#        ./test.sh native     only the native build and tests
#        ./test.sh windows    only the i686 build and the Wine tests
#        ./test.sh asan       only the native suite under AddressSanitizer,
#                             LeakSanitizer and UndefinedBehaviorSanitizer
#        ./test.sh tsan       only the threads and unit-core tests under
#                             ThreadSanitizer (clang)
set -eu
cd "$(dirname "$0")"
what=${1:-all}
jobs=$(nproc 2>/dev/null || echo 2)

if [ "$what" = all ] || [ "$what" = tsan ]; then
  sh scripts/setup.sh clang-14 libclang-rt-14-dev
else
  sh scripts/setup.sh
fi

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
  # -p fails when a server for this prefix is already up; that one serves.
  wineserver -p 2>/dev/null || true
  trap 'wineserver -k 2>/dev/null || true' EXIT
  ctest --preset i686 -j "$jobs" || rc=1
fi

if [ "$what" = all ] || [ "$what" = asan ]; then
  # Any report ends the program with a failure. The hosts test is left out:
  # its hosts (Python, a C program built against the install) do not load
  # the sanitizer run-time first, which a sanitized library requires.
  supp="$(pwd)/tests/sanitizer/lsan.supp"
  cmake --preset asan >/dev/null
  cmake --build --preset asan -j "$jobs"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1 \
  LSAN_OPTIONS="suppressions=$supp:print_suppressions=0" \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --preset asan -j "$jobs" -E '^hosts$' || rc=1
fi

if [ "$what" = all ] || [ "$what" = tsan ]; then
  # Only the two test programs that exercise the calls made from threads are
  # built (the preset names them); any report fails the test.
  cmake --preset tsan >/dev/null
  cmake --build --preset tsan -j "$jobs"
  ctest --preset tsan -j "$jobs" || rc=1
fi

if [ $rc -ne 0 ]; then
  echo "test.sh: some tests failed" >&2
fi
exit $rc
