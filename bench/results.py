#!/usr/bin/env python3
"""The measurements of one `bench/run`, gathered as JSON lines in the file named by
ZENTIK_BENCH_RESULTS (nothing is written when it is unset), and printed as one table.

    results.py record NAME OURS BASELINE UNIT BASELINE_NAME [AIM]
    results.py table FILE

A row's ratio is ours over the baseline: below 1 means less time, memory or size than the
baseline. AIM is the ratio a row should stay at or under, where its issue set one.
"""
import json
import os
import sys


def record(name, ours, baseline, unit, baseline_name, aim=None):
    path = os.environ.get("ZENTIK_BENCH_RESULTS")
    if not path:
        return
    with open(path, "a") as out:
        out.write(json.dumps({"name": name, "ours": float(ours), "baseline": float(baseline),
                              "unit": unit, "baseline_name": baseline_name,
                              "aim": None if aim in (None, "") else float(aim)}) + "\n")


def table(path):
    rows = [json.loads(line) for line in open(path) if line.strip()]
    print(f"{'measure':40} {'Zentik':>12} {'baseline':>12} {'':6} {'ratio':>7} {'aim':>6}  baseline is")
    missed = 0
    for row in rows:
        ratio = row["ours"] / row["baseline"] if row["baseline"] else float("inf")
        aim = row["aim"]
        mark = ""
        if aim is not None:
            mark = "ok" if ratio <= aim else "MISSED"
            missed += ratio > aim
        print(f"{row['name']:40} {row['ours']:>12.4g} {row['baseline']:>12.4g} {row['unit']:6} "
              f"{ratio:>7.2f} {'' if aim is None else f'≤{aim:g}':>6}  {row['baseline_name']}"
              f"{'  ' + mark if mark else ''}")
    return missed


if __name__ == "__main__":
    if len(sys.argv) >= 7 and sys.argv[1] == "record":
        record(*sys.argv[2:8])
    elif len(sys.argv) == 3 and sys.argv[1] == "table":
        table(sys.argv[2])
    else:
        sys.exit(__doc__)
