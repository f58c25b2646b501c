#!/usr/bin/env python3
"""Prints every figure of a run of bench/run.sh and the targets beside them.

usage: bench/report.py BENCH_JSON[,BENCH_JSON...] INSTR_JSON [DIFFERENTIAL_OUTPUT] [NOTE...]

With several benchmark results (runs of bench_vexmks one after another), the
repetitions of all runs are pooled.

Times are the medians of the repetitions of a benchmark (interleaved in
random order) with their spread, the lowest and highest repetition. A ratio
is the ratio of the two medians; its spread pairs the repetitions by their
index, except for the ratios timed in alternation (the BM_Pair benchmarks:
batches of the two sides one right after the other), whose value is the
median over the repetitions of each repetition's median ratio, and whose
spread is the lowest and highest of those. Instruction counts come from callgrind (bench/instructions.py) and
repeat exactly.
"""
import json
import re
import statistics
import sys

runs = [json.load(open(path)) for path in sys.argv[1].split(",")]
data = runs[0]
instr = json.load(open(sys.argv[2]))
differential = open(sys.argv[3]).read() if len(sys.argv) > 3 else ""
notes = sys.argv[4:]
scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}

# Repetitions per benchmark (name without its iteration suffix).
reps = {}
for number, run in enumerate(runs):
    for b in run["benchmarks"]:
        if b.get("run_type", "iteration") != "iteration" or b.get("error_occurred"):
            continue
        name = re.sub(r"/iterations:\d+$", "", b["run_name"])
        b = dict(b, repetition_index=number * 1000 + b.get("repetition_index", 0))
        reps.setdefault(name, []).append(b)
errors = sorted({b["run_name"] + ": " + b.get("error_message", "")
                 for run in runs for b in run["benchmarks"] if b.get("error_occurred")})


def series(name, value):
    """The per-repetition values of a benchmark, ordered by repetition."""
    rs = sorted(reps.get(name, []), key=lambda b: b.get("repetition_index", 0))
    return [value(b) for b in rs]


def per_item_ns(name):
    return series(name, lambda b: b["real_time"] * scale[b["time_unit"]] / b.get("items", 1))


def counter(name, key):
    return series(name, lambda b: b[key])


def fmt(v, digits=1):
    return f"{v:,.{digits}f}"


def med(values):
    return statistics.median(values) if values else float("nan")


def spread(values, digits=1):
    if not values:
        return "not run"
    return f"{fmt(med(values), digits)} ({fmt(min(values), digits)} to {fmt(max(values), digits)}, n={len(values)})"


def paired(name):
    """Median ratio over the repetitions of an alternating benchmark, and its spread."""
    rs = counter(name, "ratio")
    if not rs:
        return float("nan"), "not run"
    return med(rs), f"{fmt(min(rs), 2)} to {fmt(max(rs), 2)}"


def ratio(a, b):
    """Median ratio and the spread of the per-repetition ratios."""
    if not a or not b:
        return float("nan"), "not run"
    pairs = [x / y for x, y in zip(a, b)]
    return med(a) / med(b), f"{fmt(min(pairs), 2)} to {fmt(max(pairs), 2)}"


ctx = data["context"]
print(f"machine: {ctx.get('num_cpus', '?')} CPUs at {ctx.get('mhz_per_cpu', '?')} MHz, {ctx.get('date', '')}")
for note in notes:
    print(note)
repetitions = max((len(v) for v in reps.values()), default=0)
print(f"times: medians of {repetitions} repetitions, interleaved at random within each of {len(runs)} "
      "run(s) (lowest to highest in brackets)")
print()

times = [
    ("normalizeUnit, 12-quantity hit mix", "BM_NormalizeUnit"),
    ("normalizeUnit, shuffled E96 mix (4,096 quantities)", "BM_NormalizeE96"),
    ("normalizeUnit, 48 alias units (1,536 quantities)", "BM_NormalizeAlias48"),
    ("normalizeUnit, miss mix (1,194 distinct alias texts)", "BM_NormalizeMiss"),
    ("UDUNITS-2, target parsed once, hit mix", "BM_UdunitsTargetOnce"),
    ("UDUNITS-2, target parsed each time, hit mix", "BM_UdunitsTargetEachTime"),
    ("UDUNITS-2, target parsed once, miss mix", "BM_UdunitsMiss"),
    ("limit kernel (strtod), hit mix", "BM_LimitKernel"),
    ("scan kernel (hand-written), hit mix", "BM_ScanKernel"),
    ("limit kernel (strtod), E96 mix", "BM_LimitKernelE96"),
    ("scan kernel (hand-written), E96 mix", "BM_ScanKernelE96"),
    ("runner, per line (distinct names)", "BM_RunnerLines"),
    ("runner, per line (all set already)", "BM_RunnerLinesSetAgain"),
    ("dash, per line (distinct names)", "BM_DashDistinct"),
    ("dash, per line (one repeated name)", "BM_DashRepeated"),
    ("fopsBuildEntry, per catalogue entry", "BM_BuildAllEntries"),
]
print("| figure, per quantity / line / entry | ns |")
print("|---|---|")
for label, name in times:
    print(f"| {label} | {spread(per_item_ns(name))} |")
for label, name, unit, div in [("UDUNITS-2, loading its database", "BM_UdunitsLoad", "ms", 1e6),
                               ("catalogue load (400 entries)", "BM_CatalogueLoad", "us", 1e3)]:
    print(f"| {label} ({unit}) | {spread([v / div for v in per_item_ns(name)], 2)} |")
print()
print("| ratios timed in alternation | ratio | side A, ns | side B, ns |")
print("|---|---|---|---|")
for label, name in [("hit mix: normalizeUnit / scan kernel", "BM_PairHitsScan"),
                    ("hit mix: normalizeUnit / limit kernel", "BM_PairHitsLimit"),
                    ("E96 mix: normalizeUnit / scan kernel", "BM_PairE96Scan"),
                    ("hit mix: UDUNITS-2 (target once) / normalizeUnit", "BM_PairHitsUdunits"),
                    ("miss mix: UDUNITS-2 (target once) / normalizeUnit", "BM_PairMissUdunits")]:
    r, s = paired(name)
    print(f"| {label} | {fmt(r, 2)} ({s}) | {spread(counter(name, 'a_ns'))} | {spread(counter(name, 'b_ns'))} |")
print()
# The same figures run by run: a figure that only one run carries shows up
# here as one run far from the others.
if len(runs) > 1:
    def by_run(name, value):
        out = []
        for number in range(len(runs)):
            vs = [value(b) for b in reps.get(name, []) if b["repetition_index"] // 1000 == number]
            out.append(med(vs) if vs else float("nan"))
        return out

    def ns_of(b):
        return b["real_time"] * scale[b["time_unit"]] / b.get("items", 1)

    print("| median of each run (its repetitions) | " + " | ".join(f"run {i + 1}" for i in range(len(runs)))
          + " | median of the runs (lowest to highest) |")
    print("|---" * (len(runs) + 2) + "|")
    for label, name, value, digits in [
            ("hit mix: normalizeUnit / scan kernel", "BM_PairHitsScan", lambda b: b["ratio"], 2),
            ("miss mix: UDUNITS-2 (target once) / normalizeUnit", "BM_PairMissUdunits", lambda b: b["ratio"], 2),
            ("hit mix: UDUNITS-2 (target once) / normalizeUnit", "BM_PairHitsUdunits", lambda b: b["ratio"], 2),
            ("hit mix: normalizeUnit / limit kernel", "BM_PairHitsLimit", lambda b: b["ratio"], 2),
            ("normalizeUnit, hit mix, ns", "BM_NormalizeUnit", ns_of, 1),
            ("normalizeUnit, miss mix, ns", "BM_NormalizeMiss", ns_of, 1),
            ("start-up and one conversion added, us", "BM_ProcessPaired/1", lambda b: b["added_median_us"], 1)]:
        vs = by_run(name, value)
        good = [v for v in vs if v == v]
        tail = f"{fmt(med(good), digits)} ({fmt(min(good), digits)} to {fmt(max(good), digits)})" if good else "not run"
        print(f"| {label} | " + " | ".join(fmt(v, digits) for v in vs) + f" | {tail} |")
    print()
print("| process pairs (host with initForMks and one conversion, bare host), us | median over pairs |")
print("|---|---|")
for size in (1, 10, 100):
    name = f"BM_ProcessPaired/{size}"
    print(f"| installation x{size}: host | {spread(counter(name, 'init_median_us'))} |")
    print(f"| installation x{size}: bare host | {spread(counter(name, 'bare_median_us'))} |")
    print(f"| installation x{size}: added by the library | {spread(counter(name, 'added_median_us'))} |")
for name, label in [("BM_LimitKernel", "hit mix"), ("BM_ScanKernel", "hit mix"),
                    ("BM_LimitKernelE96", "E96 mix"), ("BM_ScanKernelE96", "E96 mix")]:
    ex, items = counter(name, "exact"), counter(name, "items")
    if ex:
        rest = ", its neighbour on the rest" if ex[0] < items[0] else ""
        print(f"\n{name}: the library's double on {int(ex[0])} of {int(items[0])} quantities of the {label}{rest}",
              end="")
print("\n")

pc = instr["perConversion"]
sizes = instr["sizes"]
proc = instr["process"]
first = instr["first"]


def per_added(kind, key, big):
    return (proc[big] - proc["base"]) / (sizes[big][key] - sizes["base"][key])


line10, line100 = per_added("env", "envLines", "env10"), per_added("env", "envLines", "env100")
entry10, entry100 = per_added("cat", "catalogueEntries", "cat10"), per_added("cat", "catalogueEntries", "cat100")
alias_slope = (first["units100"] - first["base"]) / (sizes["units100"]["aliases"] - sizes["base"]["aliases"])
alias_slope10 = (first["units10"] - first["base"]) / (sizes["units10"]["aliases"] - sizes["base"]["aliases"])
startup = proc["base"] - proc["bare"]
print("| instructions (callgrind) | count |")
print("|---|---|")
for label, key in [("hit mix", "hits"), ("hit mix after a pass of the hit, E96 and alias mixes", "hits-after-mixes"),
                   ("E96 mix", "e96"), ("48 alias units", "alias48"), ("miss mix", "miss"),
                   ("limit kernel, hit mix", "limit"), ("scan kernel, hit mix", "scan"),
                   ("limit kernel, E96 mix", "limit-e96"), ("scan kernel, E96 mix", "scan-e96")]:
    if key in pc:
        print(f"| per conversion, {label} | {fmt(pc[key], 0)} |")
print(f"| first conversion, UNITS of {sizes['base']['aliases']} aliases | {fmt(first['base'], 0)} "
      f"({fmt(first['base'] / sizes['base']['aliases'], 0)} per alias) |")
print(f"| first conversion, UNITS of {sizes['units10']['aliases']} aliases | {fmt(first['units10'], 0)} |")
print(f"| first conversion, UNITS of {sizes['units100']['aliases']} aliases | {fmt(first['units100'], 0)} |")
print(f"| per alias added, x1 to x10 / x1 to x100 | {fmt(alias_slope10, 0)} / {fmt(alias_slope, 0)} |")
print(f"| bare process | {fmt(proc['bare'], 0)} |")
print(f"| host process, initForMks only | {fmt(proc['initOnly'], 0)} |")
print(f"| host process, initForMks and one conversion | {fmt(proc['base'], 0)} |")
for big in ("all10", "all100"):
    print(f"| host process, installation {big[3:]}x ({sizes[big]['envLines']:,} lines, "
          f"{sizes[big]['catalogueEntries']:,} entries, {sizes[big]['aliases']:,} aliases) | {fmt(proc[big], 0)} |")
print(f"| per environment line added, x1 to x10 / x1 to x100 | {fmt(line10, 0)} / {fmt(line100, 0)} |")
print(f"| per catalogue entry added, x1 to x10 / x1 to x100 | {fmt(entry10, 0)} / {fmt(entry100, 0)} |")
kinds = instr.get("lineKinds", {})
if kinds:
    print("\n| instructions per environment line, by kind (a file of one kind after the start-up) | count |")
    print("|---|---|")
    for kind, example in [("comment", "# a comment line 7"), ("set", "set LINE_VAR_7 value_7"),
                          ("again", "set LINE_VAR_AGAIN value_7 (the name set already)"),
                          ("list", "set LINE_LIST_7 a7 b7 c7"), ("quoted", 'set LINE_TEXT_7 "some text 7"'),
                          ("ref", "set LINE_PATH_7 $morvane_install_dir/lib7"),
                          ("ifvar", 'half set lines, half ifvar LINE_VAR_7 "set LINE_SEEN_7 1" (a name not set)'),
                          ("ifvar-set", 'the same, the ifvar lines testing names the set lines set')]:
        if kind in kinds:
            print(f"| {example} | {fmt(kinds[kind], 0)} |")
print()

for key in ("env self", "env inclusive", "catalogue self", "catalogue inclusive"):
    what = "environment line" if key.startswith("env") else "catalogue entry"
    print(f"instructions per {what} added, by function ({key.split()[1]}; x1 to x10):")
    whole = line10 if key.startswith("env") else entry10
    shown = 0
    for name, cost in instr["breakdown"].get(key, []):
        # The callers that hold all of it (main, the start-up, the nested
        # instances of a recursion) say nothing about where it goes.
        if key.endswith("inclusive") and (cost >= 0.98 * whole or name.endswith("'2")):
            continue
        print(f"  {cost:8,.0f}  {name[:110]}")
        shown += 1
        if shown == 25:
            break
    print()

added = counter("BM_ProcessPaired/1", "added_median_us")
runner, dash_d, dash_r = (per_item_ns("BM_RunnerLines"), per_item_ns("BM_DashDistinct"),
                          per_item_ns("BM_DashRepeated"))
m = re.search(r"mismatches (\d+), failures (\d+)", differential)
cases = re.search(r"cases (\d+)", differential)

checks = []


def check(label, value, spread_text, target, ok, digits=2):
    checks.append((label, value, spread_text, target, ok, digits))


r, s = paired("BM_PairMissUdunits")
check("miss mix: instructions per conversion", pc["miss"], "", "<= 2,000", pc["miss"] <= 2000, 0)
check("miss mix: UDUNITS-2 (target once) / normalizeUnit", r, s, ">= 20", r >= 20)
check("hit mix: instructions per conversion", pc["hits"], "", "<= 550", pc["hits"] <= 550, 0)
if "hits-after-mixes" in pc:
    check("hit mix after the E96 and alias mixes: instructions per conversion", pc["hits-after-mixes"], "",
          "<= 550", pc["hits-after-mixes"] <= 550, 0)
r, s = paired("BM_PairHitsScan")
check("hit mix: normalizeUnit / scan kernel, time", r, s, "<= 1.5", r <= 1.5)
check("first conversion: instructions per alias (x1 to x100)", alias_slope, "", "<= 300", alias_slope <= 300, 0)
check("start-up over a bare process: instructions", startup, "", "<= 800,000", startup <= 800000, 0)
check("start-up: instructions per environment line", line10, "", "<= 1,200", line10 <= 1200, 0)
check("start-up: instructions per catalogue entry", entry10, "", "<= 300", entry10 <= 300, 0)
check("start-up: per line at x100 / at x10", line100 / line10, "", "0.85 to 1.15",
      0.85 <= line100 / line10 <= 1.15)
check("start-up: per entry at x100 / at x10", entry100 / entry10, "", "0.85 to 1.15",
      0.85 <= entry100 / entry10 <= 1.15)
if m:
    bad = int(m.group(1)) + int(m.group(2))
    check(f"bench_differential: mismatches and failures in {int(cases.group(1)):,} cases (native)", bad, "",
          "0", bad == 0, 0)
else:
    check("bench_differential (native)", float("nan"), "not run", "0", False, 0)

print("| target (issue of the unit core) | value | spread | target | met |")
print("|---|---|---|---|---|")
for label, value, spread_text, target, ok, digits in checks:
    print(f"| {label} | {fmt(value, digits)} | {spread_text} | {target} | {'yes' if ok else 'NO'} |")
print()

older = []
r, s = paired("BM_PairHitsUdunits")
older.append(("hit mix: UDUNITS-2 (target once) / normalizeUnit", r, s, ">= 20", r >= 20))
r, s = paired("BM_PairHitsLimit")
older.append(("hit mix: normalizeUnit / limit kernel (strtod)", r, s, "<= 2", r <= 2))
a = med(added) / 1e3 if added else float("nan")
older.append(("start-up and one conversion added to a bare process, ms (median of pair medians)", a,
              f"{fmt(min(added) / 1e3, 2)} to {fmt(max(added) / 1e3, 2)}" if added else "not run", "<= 1",
              a <= 1))
r, s = ratio(dash_d, runner)
older.append(("dash (distinct) / runner, per line", r, s, ">= 20", r >= 20))
r, s = ratio(dash_r, runner)
older.append(("dash (repeated) / runner, per line", r, s, ">= 1", r >= 1))
print("| earlier target | value | spread | target | met |")
print("|---|---|---|---|---|")
for label, value, spread_text, target, ok in older:
    print(f"| {label} | {fmt(value, 2)} | {spread_text} | {target} | {'yes' if ok else 'NO'} |")

threads = {}
for name, rs in reps.items():
    m = re.match(r"(BM_Threads\w+)/real_time/threads:(\d+)$", name)
    if m:
        threads.setdefault(m.group(1), {})[int(m.group(2))] = [b["items_per_second"] for b in rs]
if threads:
    print("\n| conversions per second from N threads (millions) | N | throughput | / (N x one thread) |")
    print("|---|---|---|---|")
    for name, by_n in sorted(threads.items()):
        one = med(by_n.get(1, [float("nan")]))
        for n, values in sorted(by_n.items()):
            print(f"| {name} | {n} | {spread([v / 1e6 for v in values], 2)} | {fmt(med(values) / (n * one), 2)} |")

if errors:
    print("\nbenchmarks that stopped with an error:")
    for e in errors:
        print("  " + e)
