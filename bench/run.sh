#!/bin/sh
# Builds the benchmarks in Release, runs them (five runs one after another,
# every benchmark five times in each, the repetitions interleaved in random
# order), counts instructions with callgrind, checks the exact conversions
# against strtod, and prints every figure with the targets beside it: the
# medians of the twenty-five repetitions and their spread, and each run's own
# median of the figures that targets hold. Takes about six
# minutes; VEXMKS_BENCH_RUNS sets the number of runs.
# usage: bench/run.sh [extra Google Benchmark flags, e.g. --benchmark_repetitions=9]
# Then bench_threads times conversions from 1, 2, 4 and 8 threads beside two
# kernels that share nothing, and prints its own tables and targets. With
# VEXMKS_BENCH_THREADS=1 in the environment bench_vexmks also times the
# threads through Google Benchmark.
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh libbenchmark-dev libudunits2-dev dash python3 valgrind >&2
cmake --preset release >/dev/null
cmake --build --preset release -j 6 --target bench_vexmks bench_instr bench_differential bench_threads >&2
bin=build/release/bin
runs=${VEXMKS_BENCH_RUNS:-5}
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
# Interleaving the repetitions at random spreads a slow or fast minute of a
# shared machine over all figures alike instead of the few that ran in it.
outs=""
i=1
while [ "$i" -le "$runs" ]; do
  out=build/release/bench-$i.json
  $bin/bench_vexmks --benchmark_format=json --benchmark_out="$out" --benchmark_out_format=json \
    --benchmark_repetitions=5 --benchmark_min_time=0.2 --benchmark_enable_random_interleaving=true "$@" >/dev/null
  outs="$outs${outs:+,}$out"
  i=$((i + 1))
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
python3 bench/instructions.py "$bin" build/release/instructions.json
$bin/bench_differential 1000000 >build/release/differential.txt || true
commit=$(git rev-parse --short HEAD 2>/dev/null || echo unknown)
dirty=$(git status --porcelain 2>/dev/null | grep -v '^??' | head -1)
python3 bench/report.py "$outs" build/release/instructions.json build/release/differential.txt \
  "commit: $commit${dirty:+ (with uncommitted changes)}; $(g++ --version | head -1)" \
  "load average (1, 5, 15 min): $load_before before the timed runs, $load_after after"
# Last, so that its threads do not overlap the single-thread figures.
$bin/bench_threads
