#!/bin/sh
# Times `session-convert batch -j JOBS` of two builds of the tool on the same sessions, in
# alternating order round after round, so that both meet the same machine load; prints each
# round and the medians in files per second. For a before/after figure of a change to the tool.
#   bench/conversion/compare_batch.sh OLD_TOOL NEW_TOOL SESSION [COUNT [ROUNDS [JOBS]]]
# SESSION is one session file (bench/conversion/make_session.sh makes one); COUNT copies of it
# (default 200) are converted to 2.0 per run; ROUNDS (default 7) runs of each tool.
set -eu
old=$1 new=$2 session=$3 count=${4:-200} rounds=${5:-7} jobs=${6:-2}
work=$(mktemp -d "${TMPDIR:-/tmp}/compare-batch-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/in"
i=0
while [ "$i" -lt "$count" ]; do
    cp "$session" "$work/in/$(printf '%03d' "$i").session"
    i=$((i + 1))
done

# Seconds of one batch run of tool $1 into a fresh folder, after sync.
run_once() {
    rm -rf "$work/out"
    sync
    start=$(date +%s.%N)
    "$1" batch -q --to 2.0 --app-type 1 -j "$jobs" --out-dir "$work/out" "$work"/in/*.session
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: >"$work/old.txt"
: >"$work/new.txt"
round=1
while [ "$round" -le "$rounds" ]; do
    # Alternate which tool goes first.
    if [ $((round % 2)) -eq 1 ]; then order="old new"; else order="new old"; fi
    for side in $order; do
        if [ "$side" = old ]; then tool=$old; else tool=$new; fi
        seconds=$(run_once "$tool")
        echo "$seconds" >>"$work/$side.txt"
        echo "round $round $side: $seconds s, load $(cut -d' ' -f1 /proc/loadavg)"
    done
    round=$((round + 1))
done
old_s=$(median <"$work/old.txt")
new_s=$(median <"$work/new.txt")
echo "$count sessions, -j $jobs, median of $rounds runs each:"
awk -v c="$count" -v o="$old_s" -v n="$new_s" 'BEGIN {
    printf "  old: %.3f s (%.1f files/s)\n  new: %.3f s (%.1f files/s)\n  new over old: %.2fx\n",
           o, c / o, n, c / n, o / n }'
