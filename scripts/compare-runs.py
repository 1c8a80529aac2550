#!/usr/bin/env python3
"""compare-runs.py REPORT.json: the per-test comparison that
drawbench-batch --compare wrote, as one line per test and a summary."""
import json
import sys

doc = json.load(open(sys.argv[1], encoding="utf-8"))
tests = doc["tests"]
print(f"{'test':9} {'id':34} {'old µs':>8} {'new µs':>8} {'ratio':>6} {'95% interval':>13}  verdict")
ratios, unchanged = [], 0
for t in tests:
    c = t.get("comparison") or {}
    new = (t.get("us_per_cycle") or {}).get("median")
    old = (c.get("old") or {}).get("median")
    ratio = c.get("ratio")
    verdict = c.get("verdict", "-")
    if ratio is not None:
        ratios.append(ratio)
        interval = f"{c['ratio_ci_low']:.3f}–{c['ratio_ci_high']:.3f}"
    else:
        interval = "-"
    unchanged += verdict == "no significant change"
    fmt = lambda v: f"{v:8.3f}" if v is not None else f"{'-':>8}"
    print(f"{t['name']:9} {t['id']:34} {fmt(old)} {fmt(new)} "
          f"{(f'{ratio:.3f}' if ratio is not None else '-'):>6} {interval:>13}  {verdict}")
placement = doc["placement"]
where = placement["mode"] + ("" if placement["applied"] else " (not applied: " + str(placement["reason"]) + ")")
load = doc["load_average"]
print()
print(f"{unchanged} of {len(tests)} tests: no significant change", end="")
if ratios:
    print(f"; ratios from {min(ratios):.3f} to {max(ratios):.3f}", end="")
print(f"; CPU placement {where}; runner on CPU {placement['runner_cpus']}, X server on CPU "
      f"{placement['server_cpus']}; load average {load['start']} at the start, {load['end']} at the end", end="")
rounds = doc.get("rounds")
if rounds:
    print(f"; {len(rounds['disturbed'])} of {rounds['run']} rounds of the second run left out as slowed by the machine")
else:
    print()
