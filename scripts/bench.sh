#!/bin/sh
# Builds the conversion benchmark in Release and runs it, for the upgrade, the downgrade and the
# default migration: KVTR_ConvertSession against the reference (copying the session and running
# the same statements with the sqlite3 shell) and against the floor (the copy and the same
# statements in one process, rollback journal off, synchronous off, no sync), with the ratios next
# to their targets and the library's peak RSS at the largest N; then the batch figure (files/s of
# session-convert batch -j 2). Results go to build/bench-results/.
#   scripts/bench.sh            N = 1 000, 10 000, 100 000 and 400 000 (sessions up to ~390 MB;
#                               needs ~2.5 GB free under build/), 5 runs per case, 200 sessions
#                               of N = 500 in the batch
#   scripts/bench.sh --quick    N = 1 000 and 10 000, 3 runs per case, 50 sessions in the batch
# The generated sessions stay in build/bench-work/sessions for the next run; delete that folder
# to reclaim the space. BENCH_BUILD_DIR overrides the build folder (default build/bench),
# BENCH_WORK_DIR the folder of the sessions (default build/bench-work, so that two checkouts can
# share their sessions), BENCH_SIZES and BENCH_RUNS the sizes (comma-separated) and runs.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
sizes=1000,10000,100000,400000
runs=5
batch_count=200
case "${1:-}" in
    --quick) sizes=1000,10000 runs=3 batch_count=50 ;;
    "") ;;
    *) echo "usage: scripts/bench.sh [--quick]" >&2; exit 2 ;;
esac
sizes=${BENCH_SIZES:-$sizes}
runs=${BENCH_RUNS:-$runs}

"$root/scripts/install-deps.sh" gnuplot-nox

build=${BENCH_BUILD_DIR:-"$root/build/bench"}
work=${BENCH_WORK_DIR:-"$root/build/bench-work"}
results="$root/build/bench-results"
bin="$build/bench/conversion"

# The batch figure uses session-convert when it builds; without it, xargs -P over convert_one.
if cmake -S "$root" --preset bench -B "$build" >/dev/null &&
    cmake --build "$build" -j"$(nproc)" --target session-convert >/dev/null 2>&1; then
    cli="$build/tools/session-convert/session-convert"
else
    echo "bench.sh: session-convert does not build; the batch figure uses xargs -P instead" >&2
    cmake -S "$root" --preset bench -B "$build" -DMIXER_SESSION_BUILD_TOOLS=OFF >/dev/null
    cli=""
fi
cmake --build "$build" -j"$(nproc)" --target convert_one trace_statements floor_one \
    conversion_bench

mkdir -p "$results" "$work"
rm -f "$results/conversion.tsv" "$results/batch.tsv"
{
    echo "# $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load average: $(cut -d' ' -f1-3 /proc/loadavg)"
    echo "# sqlite3 $(sqlite3 --version | cut -d' ' -f1)"
} | tee "$results/conversion.txt"

# Like against like: the reference scripts hold the library's statements and give its result.
"$root/bench/conversion/check_reference.sh" "$bin" "$work/check" | tee -a "$results/conversion.txt"

"$bin/conversion_bench" --scripts "$root/bench/conversion" --work "$work" --bin "$bin" \
    --sizes "$sizes" --runs "$runs" --tsv "$results/conversion.tsv" | tee -a "$results/conversion.txt"

"$bin/conversion_bench" --batch --scripts "$root/bench/conversion" --work "$work" --bin "$bin" \
    --batch-count "$batch_count" --batch-size 500 --jobs "$(nproc)" --runs "$runs" \
    ${cli:+--cli "$cli"} --tsv "$results/batch.tsv" | tee "$results/batch.txt"

if command -v gnuplot >/dev/null; then
    gnuplot -e "data='$results/conversion.tsv'; output='$results/performance.png'" \
        "$root/docs/performance.gnuplot"
    echo "plot: $results/performance.png"
fi
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$results/batch.txt"
echo "results: $results"
