#!/bin/sh
# Builds everything and runs every test suite.
#   scripts/test.sh          all of it: unit, end-to-end, install and reliability tests, then the
#                            same under AddressSanitizer+UBSan and the concurrency tests under
#                            ThreadSanitizer, then each libFuzzer target for a minute
#   scripts/test.sh quick    the normal build's tests only
# MIXER_SESSION_FUZZ_SECONDS sets the time per fuzz target (default 60).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-all}
"$root/scripts/install-deps.sh"

stage() { printf "\n==== %s (%s)\n" "$1" "$(date +%H:%M:%S)"; }

stage "build and test"
build="$root/build/test"
# The fuzz targets' corpus replays are tests too.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIXER_SESSION_BUILD_TESTS=ON \
    -DMIXER_SESSION_BUILD_TOOLS=ON -DMIXER_SESSION_BUILD_FUZZERS=ON >/dev/null
cmake --build "$build" -j"$(nproc)"
(cd "$build" && ctest --output-on-failure -j"$(nproc)")
[ "$mode" = quick ] && exit 0

stage "sanitizers"
"$root/scripts/sanitize.sh" all -DMIXER_SESSION_BUILD_BENCHMARKS=OFF

stage "fuzzing"
"$root/fuzz/run_fuzzers.sh" "${MIXER_SESSION_FUZZ_SECONDS:-60}"

stage "done"
