#!/usr/bin/env python3
"""The conversion's connection settings, measured side by side on the step's own statements.

Each variant runs the step's reference script through floor_one (the copy, then the statements
with the journal off and no syncs, as the library runs them on its private copy) with the
variant's settings. Runs alternate between the variants, in an order that rotates run after run,
and each timed run starts after sync(). For every step and size the study prints each variant's
median wall and CPU seconds, its peak resident memory, and the medians of its paired ratios
against the first variant (the library's settings as they are).

    bench/conversion/settings_study.py BIN_DIR [--sizes 1000,10000,100000,400000] [--runs 7]
        [--steps upgrade,downgrade,default] [--variants FILE | --syncs | --vacuum]
        [--tsv FILE]

BIN_DIR holds floor_one (build/bench/bench/conversion). A variants file holds one
"name|SQL[@SQL after the step][|fsync or fdatasync]" line per variant, the first being the
baseline; without one, the study compares the library's settings with the candidates below, with
--syncs the result's one sync by fsync and by fdatasync, and with --vacuum the synced result with
and without a VACUUM after the step. The result's size is printed too. Times come from the child's own resource usage
(os.wait4) and a monotonic clock, so that sizes of a few milliseconds are measured too.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))

LIBRARY = "PRAGMA cache_size = -8192; PRAGMA secure_delete = FAST;"
VARIANTS = [
    ("library", LIBRARY, ""),
    ("cache-default", "PRAGMA secure_delete = FAST;", ""),
    ("cache-2m", "PRAGMA cache_size = -2048; PRAGMA secure_delete = FAST;", ""),
    ("cache-32m", "PRAGMA cache_size = -32768; PRAGMA secure_delete = FAST;", ""),
    ("temp-memory", LIBRARY + " PRAGMA temp_store = MEMORY;", ""),
    ("mmap-256m", LIBRARY + " PRAGMA mmap_size = 268435456;", ""),
    ("no-spill", LIBRARY + " PRAGMA cache_spill = OFF;", ""),
    ("secure-delete-on", "PRAGMA cache_size = -8192; PRAGMA secure_delete = ON;", ""),
]
# The result's one sync, each way: compare these two with each other (--syncs).
SYNCS = [
    ("fsync", LIBRARY, "fsync"),
    ("fdatasync", LIBRARY, "fdatasync"),
]

# The session each step starts from.
SOURCE_VERSION = {"upgrade": "1.3", "downgrade": "2.0", "default": "2.0"}


def timed(argv, work):
    """Runs argv once; returns (wall seconds, CPU seconds, peak RSS in KiB).

    The command runs under /usr/bin/time, which reports its peak memory: a process forked from
    this interpreter counts the interpreter's memory in its own peak. The CPU time wait4 gives
    for /usr/bin/time includes the command's, with finer steps than /usr/bin/time prints."""
    os.sync()
    peak = os.path.join(work, "peak")
    start = time.monotonic()
    child = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", peak] + argv,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    error = child.stderr.read().decode(errors="replace")
    child.stderr.close()
    if child.returncode != 0:
        sys.exit(f"{' '.join(argv)} failed ({child.returncode}): {error}")
    with open(peak, encoding="utf-8") as report:
        peak_kib = int(report.read().split()[-1])
    return wall, usage.ru_utime + usage.ru_stime, peak_kib


# The result with and without its free pages (--vacuum): the step's statements, then VACUUM,
# both synced once, as a durable result would be.
VACUUMS = [
    ("as-is", LIBRARY, "fsync"),
    ("vacuum", LIBRARY + " @VACUUM", "fsync"),
]


def read_variants(args):
    if args.variants is None:
        return SYNCS if args.syncs else VACUUMS if args.vacuum else VARIANTS
    variants = []
    with open(args.variants, encoding="utf-8") as lines:
        for line in lines:
            line = line.strip()
            if line and not line.startswith("#"):
                name, sql, sync = (line.split("|") + ["", ""])[:3]
                variants.append((name, sql, sync))
    return variants


def study(args, variants, work, tsv):
    floor = os.path.join(args.bin, "floor_one")
    for step in args.steps.split(","):
        script = os.path.join(HERE, f"reference_{step}.sql")
        for size in [int(n) for n in args.sizes.split(",")]:
            source = os.path.join(work, "source.session")
            out = os.path.join(work, "out.session")
            subprocess.run([os.path.join(HERE, "make_session.sh"), str(size),
                            SOURCE_VERSION[step], source], check=True,
                           stdout=subprocess.DEVNULL)
            results = {variant[0]: [] for variant in variants}
            for run in range(args.runs):
                for i in range(len(variants)):
                    name, sql, sync = variants[(i + run) % len(variants)]
                    if os.path.exists(out):
                        os.remove(out)
                    how = ["--sync", sync] if sync else []
                    sql, after = (sql.split("@", 1) + [""])[:2]
                    step_script = script
                    if after:
                        # SQL after '@' runs after the step's statements.
                        step_script = os.path.join(work, "with-after.sql")
                        with open(script, encoding="utf-8") as original, \
                                open(step_script, "w", encoding="utf-8") as extended:
                            extended.write(original.read() + "\n" + after + ";\n")
                    timing = timed([floor] + how + [source, out, step_script, sql], work)
                    results[name].append(timing + (os.path.getsize(out),))
            base = results[variants[0][0]]
            print(f"{step} {size} snapshots ({args.runs} runs, paired with {variants[0][0]})")
            print(f"  {'variant':<18} {'wall_s':>8} {'cpu_s':>8} {'rss_mib':>8} "
                  f"{'wall_ratio':>10} {'cpu_ratio':>10} {'size_mib':>9}")
            for name, _, _ in variants:
                runs = results[name]
                wall = statistics.median(r[0] for r in runs)
                cpu = statistics.median(r[1] for r in runs)
                rss = statistics.median(r[2] for r in runs) / 1024
                wall_ratio = statistics.median(r[0] / b[0] for r, b in zip(runs, base))
                cpu_ratio = statistics.median(r[1] / b[1] for r, b in zip(runs, base) if b[1] > 0)
                size_mib = statistics.median(r[3] for r in runs) / (1 << 20)
                print(f"  {name:<18} {wall:8.4f} {cpu:8.4f} {rss:8.1f} "
                      f"{wall_ratio:10.3f} {cpu_ratio:10.3f} {size_mib:9.2f}")
                if tsv is not None:
                    tsv.write(f"{step}\t{size}\t{name}\t{wall:.4f}\t{cpu:.4f}\t{rss:.1f}\t"
                              f"{wall_ratio:.3f}\t{cpu_ratio:.3f}\t{size_mib:.2f}\n")
            sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("bin")
    parser.add_argument("--sizes", default="1000,10000,100000,400000")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--steps", default="upgrade,downgrade,default")
    parser.add_argument("--variants")
    parser.add_argument("--syncs", action="store_true",
                        help="compare fsync and fdatasync of the result instead")
    parser.add_argument("--vacuum", action="store_true",
                        help="compare the synced result with and without a VACUUM instead")
    parser.add_argument("--tsv")
    args = parser.parse_args()
    variants = read_variants(args)
    work = tempfile.mkdtemp(prefix="settings-study.")
    tsv = open(args.tsv, "w", encoding="utf-8") if args.tsv else None
    try:
        if tsv is not None:
            tsv.write("step\tsnapshots\tvariant\twall_s\tcpu_s\trss_mib\twall_ratio\tcpu_ratio\t"
                      "size_mib\n")
        study(args, variants, work, tsv)
    finally:
        shutil.rmtree(work)
        if tsv is not None:
            tsv.close()


if __name__ == "__main__":
    main()
