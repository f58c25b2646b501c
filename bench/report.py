#!/usr/bin/env python3
"""Prints the benchmark figures and the target ratios from a JSON result."""
import json
import sys

data = json.load(open(sys.argv[1]))
# With --benchmark_repetitions the medians stand for each figure; without,
# the single run does.
medians = {b["run_name"].split("/")[0]: b for b in data["benchmarks"]
           if b.get("run_type") == "aggregate" and b.get("aggregate_name") == "median"}
singles = {b["name"].split("/")[0]: b for b in data["benchmarks"]
           if b.get("run_type", "iteration") == "iteration"}
runs = {**singles, **medians}
scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def ns(name):
    b = runs[name]
    return b["real_time"] * scale[b["time_unit"]]


def per_item(name, items):
    return ns(name) / items


ctx = data["context"]
print(f"machine: {ctx.get('host_name', '?')}, {ctx.get('num_cpus', '?')} CPUs at {ctx.get('mhz_per_cpu', '?')} MHz, "
      f"{ctx.get('date', '')}")
print()
rows = [
    ("normalizeUnit, per quantity", per_item("BM_NormalizeUnit", 12), "ns"),
    ("UDUNITS-2, target parsed once, per quantity", per_item("BM_UdunitsTargetOnce", 12), "ns"),
    ("UDUNITS-2, target parsed each time, per quantity", per_item("BM_UdunitsTargetEachTime", 12), "ns"),
    ("UDUNITS-2, loading its database", ns("BM_UdunitsLoad") / 1e6, "ms"),
    ("limit kernel, per quantity", per_item("BM_LimitKernel", 12), "ns"),
    ("process: initForMks + one conversion", ns("BM_ProcessInitAndConvert") / 1e3, "us"),
    ("process: bare", ns("BM_ProcessBare") / 1e3, "us"),
    ("runner, per line (distinct names)", per_item("BM_RunnerLines", 100000), "ns"),
    ("dash, per line (distinct names)", per_item("BM_DashDistinct", 100000), "ns"),
    ("dash, per line (one repeated name)", per_item("BM_DashRepeated", 100000), "ns"),
    ("fopsBuildEntry for all types, per entry", per_item("BM_BuildAllEntries", 400), "ns"),
]
if "BM_RunnerLinesSetAgain" in runs:
    rows.insert(8, ("runner, per line (distinct names, all set already)",
                    per_item("BM_RunnerLinesSetAgain", 100000), "ns"))
if "BM_ProcessPaired" in runs:
    paired = runs["BM_ProcessPaired"]
    rows[7:7] = [
        ("process pairs: initForMks + one conversion, median", paired["init_median_us"], "us"),
        ("process pairs: bare, median", paired["bare_median_us"], "us"),
        ("process pairs: added by the library, mean over the pairs", paired["added_us"], "us"),
        ("process pairs: added by the library, median over the pairs", paired["added_median_us"], "us"),
    ]
if "BM_CatalogueLoad" in runs:
    rows.append(("catalogue load (400 entries)", ns("BM_CatalogueLoad") / 1e3, "us"))
width = max(len(r[0]) for r in rows)
print("| figure | value |")
print("|---|---|")
for name, value, unit in rows:
    print(f"| {name} | {value:,.1f} {unit} |")

n = per_item("BM_NormalizeUnit", 12)
ud = per_item("BM_UdunitsTargetOnce", 12)
lk = per_item("BM_LimitKernel", 12)
# The paired figure when there is one: it compares processes run side by
# side, and its median is the typical process, which the few that the shared
# machine stalls do not move; otherwise the two separate benchmarks.
if "BM_ProcessPaired" in runs:
    added_us = runs["BM_ProcessPaired"]["added_median_us"]
else:
    added_us = (ns("BM_ProcessInitAndConvert") - ns("BM_ProcessBare")) / 1e3
runner = per_item("BM_RunnerLines", 100000)
dash_d = per_item("BM_DashDistinct", 100000)
dash_r = per_item("BM_DashRepeated", 100000)
checks = [
    ("UDUNITS-2 (target once) / normalizeUnit", ud / n, ">= 20", ud / n >= 20),
    ("normalizeUnit / limit kernel", n / lk, "<= 2", n / lk <= 2),
    ("start-up + one conversion, added to a bare process (ms)", added_us / 1e3, "<= 1", added_us <= 1000),
    ("dash (distinct) / runner, per line", dash_d / runner, ">= 20", dash_d / runner >= 20),
    ("dash (repeated) / runner, per line", dash_r / runner, ">= 1", dash_r / runner >= 1),
]
print()
print("| ratio | value | target | met |")
print("|---|---|---|---|")
for name, value, target, ok in checks:
    print(f"| {name} | {value:,.2f} | {target} | {'yes' if ok else 'NO'} |")
