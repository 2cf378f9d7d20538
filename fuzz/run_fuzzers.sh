#!/bin/sh
# run_fuzzers.sh SECONDS
# Builds every fuzz target with clang's libFuzzer and the address and undefined-behaviour
# sanitizers in build/fuzz, then runs them all at once, each for SECONDS from a copy of its
# committed corpus (the repository is not modified). Exits non-zero when a target crashes or
# cannot be built.
set -eu
if [ $# -ne 1 ]; then
    echo "usage: $0 SECONDS" >&2
    exit 2
fi
seconds=$1
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/fuzz"
jobs=$(nproc)

# The build links clang's sanitizer runtime as a shared library (see CMakeLists.txt).
cmake -S "$root" --preset fuzz >/dev/null

list="$build/fuzz/fuzzers.txt"
targets=$(cut -d'|' -f1 "$list")
# shellcheck disable=SC2086
cmake --build "$build" --target $targets -j"$jobs"

# libFuzzer's link puts libstdc++ before the shared sanitizer runtime; nothing in libstdc++
# replaces what the runtime intercepts, so the order check is switched off.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
export ASAN_OPTIONS

artifacts="$build/artifacts"
mkdir -p "$artifacts"
# The targets run side by side, each on a copy of its corpus, for the same wall time: on a
# two-processor machine both get a whole processor, and the stage takes SECONDS, not SECONDS per
# target. Each writes its own log, printed whole when all are done.
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
fuzz_one() {
    name=$1 binary=$2 corpus=$3
    work=$(mktemp -d)
    cp -R "$corpus/." "$work/"
    echo "== $name: ${seconds}s from $(ls "$work" | wc -l) seed inputs"
    result=0
    "$binary" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$artifacts/$name-" "$work" </dev/null || result=1
    rm -rf "$work"
    if [ "$result" = 0 ]; then
        echo "ok: $name"
    else
        echo "FAILED: $name (inputs that crash are in $artifacts)"
    fi
    return "$result"
}
pids=""
while IFS='|' read -r name binary corpus; do
    [ -n "$name" ] || continue
    fuzz_one "$name" "$binary" "$corpus" >"$logs/$name.log" 2>&1 &
    pids="$pids $!"
done <"$list"
status=0
for pid in $pids; do
    wait "$pid" || status=1
done
cat "$logs"/*.log
exit $status
