#!/usr/bin/env python3
"""Counts instructions with callgrind: per conversion on each mix, the
first conversion on UNITS files of three sizes, whole processes of the host
on installations of several sizes, and the inclusive cost per function of
what an environment line and a catalogue entry add. Writes JSON.

usage: bench/instructions.py BIN_DIR OUT_JSON
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

bin_dir, out_path = sys.argv[1], sys.argv[2]
instr = os.path.join(bin_dir, "bench_instr")
work = tempfile.mkdtemp(prefix="vexmks-bench-instr-")


def callgrind(argv, tag, env=None, toggle=True):
    """Runs argv under callgrind and returns (instructions, output file)."""
    out = os.path.join(work, f"cg.{tag}")
    cmd = ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}"]
    if toggle:
        cmd += ["--toggle-collect=benchMeasured", "--toggle-collect=benchMeasuredFile"]
    run = subprocess.run(cmd + argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         text=True, stdin=subprocess.DEVNULL)
    if run.returncode != 0:
        sys.exit(f"instructions: {' '.join(argv)} failed:\n{run.stderr[-2000:]}")
    with open(out) as f:
        for line in f:
            if line.startswith("summary:") or line.startswith("totals:"):
                return int(line.split()[1]), out, run.stdout
    sys.exit(f"instructions: no total in {out}")


result = {"perConversion": {}, "sizes": {}, "process": {}, "first": {}}

# Per conversion: the passes are chosen for some 10 M instructions each.
passes = {"hits": 1000, "hits-after-mixes": 1000, "e96": 4, "alias48": 6, "miss": 3,
          "limit": 1000, "scan": 1000, "limit-e96": 4, "scan-e96": 4}
for mix, n in passes.items():
    total, _, stdout = callgrind([instr, "count", mix, str(n)], mix)
    items = json.loads(stdout)["items"]
    result["perConversion"][mix] = total / (items * n)

# Installations: (environment, catalogue, UNITS) scale factors.
sizes = {"base": (1, 1, 1), "env10": (10, 1, 1), "env100": (100, 1, 1),
         "cat10": (1, 10, 1), "cat100": (1, 100, 1), "units10": (1, 1, 10),
         "units100": (1, 1, 100), "all10": (10, 10, 10), "all100": (100, 100, 100)}
roots = {}
for name, (e, c, u) in sizes.items():
    root = os.path.join(work, name)
    run = subprocess.run([instr, "install", root, str(e), str(c), str(u)], check=True,
                         stdout=subprocess.PIPE, text=True)
    result["sizes"][name] = json.loads(run.stdout)
    roots[name] = root


def host_env(root):
    home = os.path.join(root, "home")
    os.makedirs(home, exist_ok=True)
    env = dict(os.environ)
    env["HOME"] = home
    env["PATH"] = os.path.join(root, "tools/pcb/bin") + ":/usr/bin:/bin"
    return env


host_init = os.path.join(bin_dir, "bench_host_init")
host_bare = os.path.join(bin_dir, "bench_host_bare")
files = {}
for name in ["base", "env10", "env100", "cat10", "cat100", "all10", "all100"]:
    total, out, _ = callgrind([host_init], f"host.{name}", host_env(roots[name]), toggle=False)
    result["process"][name] = total
    files[name] = out
result["process"]["initOnly"] = callgrind([host_init, "init-only"], "host.init-only",
                                          host_env(roots["base"]), toggle=False)[0]
result["process"]["bare"] = callgrind([host_bare], "host.bare", host_env(roots["base"]), toggle=False)[0]
for name in ["base", "units10", "units100"]:
    result["first"][name] = callgrind([instr, "first", roots[name]], f"first.{name}")[0]

# Per line of each kind: files of 1,000 and 2,000 lines, the difference.
result["lineKinds"] = {}
for kind in ["comment", "set", "again", "list", "quoted", "ref", "ifvar", "ifvar-set"]:
    small = callgrind([instr, "lines", kind, "1000"], f"lines.{kind}.1000")[0]
    large = callgrind([instr, "lines", kind, "2000"], f"lines.{kind}.2000")[0]
    result["lineKinds"][kind] = (large - small) / 1000

# Inclusive cost per function, and what a line or an entry adds to it.
row = re.compile(r"^\s*([\d,]+)\s+\(\s*[\d.]+%\)\s+(.*?)(\s+\[[^\]]*\])?$")


def per_function(path, inclusive):
    run = subprocess.run(["callgrind_annotate", f"--inclusive={'yes' if inclusive else 'no'}",
                          "--threshold=100", path],
                         check=True, stdout=subprocess.PIPE, text=True)
    costs = {}
    for line in run.stdout.splitlines():
        m = row.match(line)
        if m and ":" in m.group(2):
            name = m.group(2).split(":", 1)[1] if m.group(2).startswith("???:") else m.group(2)
            costs[name] = costs.get(name, 0) + int(m.group(1).replace(",", ""))
    return costs


result["breakdown"] = {}
for inclusive in (True, False):
    base = per_function(files["base"], inclusive)
    for big, key, label in [("env10", "envLines", "env"), ("cat10", "catalogueEntries", "catalogue")]:
        costs = per_function(files[big], inclusive)
        added = result["sizes"][big][key] - result["sizes"]["base"][key]
        per = [(name, (cost - base.get(name, 0)) / added) for name, cost in costs.items()]
        per = [p for p in per if p[1] >= 5]
        per.sort(key=lambda p: -p[1])
        result["breakdown"][label + (" inclusive" if inclusive else " self")] = per[:40]

with open(out_path, "w") as f:
    json.dump(result, f, indent=1)
shutil.rmtree(work, ignore_errors=True)
