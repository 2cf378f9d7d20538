#!/bin/sh
# What a progress callback that does nothing costs a conversion: the same conversion with and
# without it, one process each (progress_one), in alternating order, timed with /usr/bin/time.
# Prints each pair's ratio (with / without) of the elapsed and the CPU time, and their medians.
#   bench/conversion/progress_cost.sh BIN_DIR [SNAPSHOTS] [RUNS] [STEP]
# BIN_DIR holds progress_one (build/bench/bench/conversion); SNAPSHOTS 400000, RUNS 7 and STEP
# upgrade by default (upgrade, downgrade or default).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
bin=${1:?usage: progress_cost.sh BIN_DIR [SNAPSHOTS] [RUNS] [STEP]}
snapshots=${2:-400000}
runs=${3:-7}
step=${4:-upgrade}
case $step in
    upgrade) version=1.3 target="2 0" ;;
    downgrade) version=2.0 target="1 3" ;;
    default) version=1.3 target="3 0" ;;
    *) echo "unknown step: $step" >&2; exit 2 ;;
esac
work=$(mktemp -d "${TMPDIR:-/tmp}/progress-cost.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$here/make_session.sh" "$snapshots" "$version" "$work/source.session" >/dev/null
# One timed conversion: "elapsed cpu" in seconds.
timed() {
    rm -f "$work/out.session"
    sync
    # shellcheck disable=SC2086
    /usr/bin/time -f "%e %U %S" -o "$work/time" \
        "$bin/progress_one" "$1" "$work/source.session" "$work/out.session" $target 2>/dev/null
    awk '{ printf "%s %.3f\n", $1, $2 + $3 }' "$work/time"
}
: >"$work/ratios"
i=0
while [ "$i" -lt "$runs" ]; do
    if [ $((i % 2)) -eq 0 ]; then
        with=$(timed with); without=$(timed without)
    else
        without=$(timed without); with=$(timed with)
    fi
    echo "$with $without" | awk '{ printf "%.4f %.4f\n", $1 / $3, ($2 + 0.0005) / ($4 + 0.0005) }' \
        >>"$work/ratios"
    echo "run $((i + 1)): with $with, without $without (elapsed s, cpu s)"
    i=$((i + 1))
done
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
echo "median ratio with/without, $step at $snapshots snapshots, $runs pairs:" \
    "elapsed $(cut -d' ' -f1 "$work/ratios" | median), cpu $(cut -d' ' -f2 "$work/ratios" | median)"
