#!/bin/sh
# Builds the benchmarks in Release and prints a table of every figure and of
# the ratios that the library is held to.
# usage: bench/run.sh [extra Google Benchmark flags]
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh libbenchmark-dev libudunits2-dev dash python3 >&2
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc 2>/dev/null || echo 2)" --target bench_vexmks >&2
out=build/release/bench.json
# Repetitions of the benchmarks are interleaved in random order, so that a
# machine that slows down or speeds up during the run moves all figures of
# a ratio alike instead of the few that happen to run at that time.
build/release/bin/bench_vexmks --benchmark_format=json --benchmark_out="$out" \
  --benchmark_out_format=json --benchmark_enable_random_interleaving=true "$@" >/dev/null
python3 bench/report.py "$out"
