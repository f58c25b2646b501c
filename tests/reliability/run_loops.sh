#!/bin/sh
# Runs the long forms of the reliability loops: the allocation-failure loop
# over every allocation of a start-up and twenty conversions (failing once,
# and from then on), the I/O fault loop, the crash test and the hostile
# inputs, and prints their figures.
# usage: tests/reliability/run_loops.sh [native|asan]
# The build folder is build/<preset>, or VEXMKS_RELIABILITY_BUILD.
set -eu
cd "$(dirname "$0")/../.."
preset=${1:-native}
build=${VEXMKS_RELIABILITY_BUILD:-build/$preset}
cmake --preset "$preset" -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target test_reliability >/dev/null
if [ "$preset" = asan ]; then
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1
  export LSAN_OPTIONS="suppressions=$(pwd)/tests/sanitizer/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi
log=$build/reliability-loops.log
rc=0
VEXMKS_RELIABILITY_FULL=1 timeout 3600 "$build/bin/test_reliability" >"$log" 2>&1 || rc=$?
grep -E '^(allocation faults|I/O faults|crash test|  )|^\[  (PASSED|FAILED|SKIPPED)' "$log" | cut -c1-2000
[ $rc -eq 0 ] || echo "run_loops.sh: failed (status $rc), see $log" >&2
exit $rc
