#!/bin/sh
# Builds the benchmarks in Release, runs them (every benchmark seven times,
# the repetitions interleaved in random order), counts instructions with
# callgrind, checks the exact conversions against strtod, and prints every
# figure with the targets beside it. Takes some minutes.
# usage: bench/run.sh [extra Google Benchmark flags, e.g. --benchmark_repetitions=9]
# With VEXMKS_BENCH_THREADS=1 in the environment it also times conversions
# from 1, 2, 4 and 8 threads (for a build whose conversions may run at once).
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh libbenchmark-dev libudunits2-dev dash python3 valgrind >&2
cmake --preset release >/dev/null
cmake --build --preset release -j 6 --target bench_vexmks bench_instr bench_differential >&2
bin=build/release/bin
out=build/release/bench.json
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
# Interleaving the repetitions at random spreads a slow or fast minute of a
# shared machine over all figures alike instead of the few that ran in it.
$bin/bench_vexmks --benchmark_format=json --benchmark_out="$out" --benchmark_out_format=json \
  --benchmark_repetitions=7 --benchmark_min_time=0.2 --benchmark_enable_random_interleaving=true "$@" >/dev/null
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
python3 bench/instructions.py "$bin" build/release/instructions.json
$bin/bench_differential 1000000 >build/release/differential.txt || true
commit=$(git rev-parse --short HEAD 2>/dev/null || echo unknown)
dirty=$(git status --porcelain 2>/dev/null | grep -v '^??' | head -1)
python3 bench/report.py "$out" build/release/instructions.json build/release/differential.txt \
  "commit: $commit${dirty:+ (with uncommitted changes)}; $(g++ --version | head -1)" \
  "load average (1, 5, 15 min): $load_before before the timed runs, $load_after after"
