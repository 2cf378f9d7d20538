#!/bin/sh
# Builds everything and runs every test suite.
#   scripts/test.sh          all of it: unit, end-to-end, install and reliability tests, then the
#                            same under AddressSanitizer+UBSan and the concurrency tests under
#                            ThreadSanitizer, then each libFuzzer target for a minute
#   scripts/test.sh quick    the normal build's tests only
#   scripts/test.sh windows  the Windows DLL and its tests, cross-built with MinGW-w64 and run
#                            under Wine (scripts/windows/test.sh); "all" ends with it
# MIXER_SESSION_FUZZ_SECONDS sets the time per fuzz target (default 60).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-all}
if [ "$mode" = windows ]; then
    exec "$root/scripts/windows/test.sh"
fi
"$root/scripts/install-deps.sh"

stage() { printf "\n==== %s (%s)\n" "$1" "$(date +%H:%M:%S)"; }

stage "build and test"
build="$root/build/test"
# The fuzz targets' corpus replays are tests too (the preset builds them).
cmake -S "$root" --preset test >/dev/null
cmake --build "$build" -j"$(nproc)"
(cd "$build" && ctest --output-on-failure -j"$(nproc)")
[ "$mode" = quick ] && exit 0

stage "sanitizers"
"$root/scripts/sanitize.sh" all -DMIXER_SESSION_BUILD_BENCHMARKS=OFF

stage "fuzzing"
"$root/fuzz/run_fuzzers.sh" "${MIXER_SESSION_FUZZ_SECONDS:-60}"

stage "windows"
"$root/scripts/windows/test.sh"

stage "done"
