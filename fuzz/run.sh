#!/bin/sh
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UBSan) and
# runs each for SECONDS seconds, seeded from fuzz/corpus/<target>/.
# usage: fuzz/run.sh [SECONDS [TARGET ...]]
# The build folder is build/fuzz, or VEXMKS_FUZZ_BUILD. The libraries' own
# messages are discarded (-close_fd_mask=3); libFuzzer's lines and the
# sanitizers' reports still reach the log. A crash leaves its input as
# BUILD/<target>-crash-*; run the target on that file to see the report.
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-30}
[ $# -gt 0 ] && shift
sh scripts/setup.sh clang-14 libclang-rt-14-dev
build=${VEXMKS_FUZZ_BUILD:-build/fuzz}
# Absolute, since some targets work in a folder of their own.
case $build in /*) ;; *) build=$(pwd)/$build ;; esac
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVEXMKS_FUZZ=ON -DVEXMKS_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target fuzz_all >/dev/null
if [ $# -gt 0 ]; then
  targets=""
  for t in "$@"; do targets="$targets $build/bin/fuzz_${t#fuzz_}"; done
else
  targets=$(ls "$build"/bin/fuzz_*)
fi
rc=0
passed=0
failed=0
for exe in $targets; do
  name=$(basename "$exe")
  seeds=fuzz/corpus/${name#fuzz_}
  work=$build/corpus/${name#fuzz_}
  mkdir -p "$work"
  [ -d "$seeds" ] && cp -n "$seeds"/* "$work"/ 2>/dev/null || true
  log=$build/$name.log
  if "$exe" -max_total_time="$seconds" -rss_limit_mb=2048 -max_len=16384 -timeout=10 \
       -close_fd_mask=3 -print_final_stats=1 \
       -artifact_prefix="$build/$name-" "$work" </dev/null >"$log" 2>&1; then
    execs=$(awk '/stat::number_of_executed_units/ { print $2 }' "$log")
    echo "$name: ok, ${execs:-?} executions in ${seconds}s"
    passed=$((passed + 1))
  else
    echo "$name: FAILED (see $log)"
    tail -n 40 "$log"
    failed=$((failed + 1))
    rc=1
  fi
done
echo "fuzz: $passed passed, $failed failed"
exit $rc
