#!/usr/bin/env python3
"""Runs fixed_string_bench (or reads its JSON output) and prints, for each pair, the fixed
string's time over the reference's time: below 1 means the fixed string is faster. Where the
pair has a target (the largest ratio allowed), the line ends with the target and "met" or
"MISSED", and a last line counts the missed ones.

    bench/fixed_string/ratios.py BUILD/bench/fixed_string/fixed_string_bench [benchmark flags]
    bench/fixed_string/ratios.py results.json

With --benchmark_repetitions=N the fastest repetitions are compared (do not pass
--benchmark_report_aggregates_only).
"""
import json
import subprocess
import sys

REFERENCES = {"int": "to_chars", "double": "snprintf", "search": "string_view",
              "icompare": "strcasecmp"}

# The largest ratio each kind of pair may have: (group, what the rest of the name must contain,
# target). Pairs without an entry are printed without a target.
TARGETS = [
    ("int", "", 1.1),              # every integer type, mixed widths
    ("double", "", 1 / 3.0),       # at least three times faster than snprintf
    ("search", ":1", 1.2),         # find(char), every size
    ("icompare", "", 1.5),         # 15, 127 and 1023 characters
]


def target_of(group, rest):
    for target_group, part, target in TARGETS:
        if group == target_group and part in rest:
            return target
    return None


def load(argv):
    if argv[0].endswith(".json"):
        with open(argv[0]) as f:
            return json.load(f)
    out = subprocess.run([argv[0], "--benchmark_format=json"] + argv[1:], check=True,
                         stdout=subprocess.PIPE).stdout
    return json.loads(out)


def main(argv):
    if not argv:
        print(__doc__)
        return 2
    # With repetitions, the fastest repetition of each: on a shared machine the other
    # processes only ever add time.
    times = {}
    for run in load(argv)["benchmarks"]:
        if run.get("run_type", "iteration") != "iteration":
            continue
        name = run.get("run_name", run["name"])
        times[name] = min(times.get(name, run["cpu_time"]), run["cpu_time"])
    missed = 0
    for name, ours in sorted(times.items()):
        group, who, rest = name.split("/", 2)
        if who != "fixed_string":
            continue
        if group not in REFERENCES:
            print("%-55s %10.1f ns" % (name, ours))
            continue
        reference = times.get("/".join([group, REFERENCES[group], rest]))
        if not reference:
            continue
        ratio = ours / reference
        line = "%-55s %10.1f ns %10.1f ns  ratio %.2f" % (name, ours, reference, ratio)
        target = target_of(group, rest)
        if target is not None:
            met = ratio <= target
            missed += not met
            line += "  target <= %.2f  %s" % (target, "met" if met else "MISSED")
        print(line)
    print("%d target%s missed" % (missed, "" if missed == 1 else "s"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
