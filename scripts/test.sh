#!/bin/sh
# Builds everything and runs every test suite.
#   scripts/test.sh          all of it: the format check of the sources, then unit, end-to-end,
#                            install and reliability tests, then the
#                            same under AddressSanitizer+UBSan and the concurrency tests under
#                            ThreadSanitizer, then each libFuzzer target for a minute
#   scripts/test.sh quick    the normal build's tests only
#   scripts/test.sh windows  the Windows DLL, session-convert.exe and their tests, cross-built
#                            with MinGW-w64 and run under Wine (scripts/windows/test.sh); "all"
#                            ends with it
# "all" runs every stage whatever the one before gave, and ends with a summary: each stage's
# result and time, and the tests that failed with the log that holds their output.
# MIXER_SESSION_FUZZ_SECONDS sets the time per fuzz target (default 60).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-all}
if [ "$mode" = windows ]; then
    exec "$root/scripts/windows/test.sh"
fi
"$root/scripts/install-deps.sh"

stage() { printf "\n==== %s (%s)\n" "$1" "$(date +%H:%M:%S)"; }

# Each step returns on failure itself: a function run as an if's condition has no set -e.
build_and_test() {
    build="$root/build/test"
    # The fuzz targets' corpus replays are tests too (the preset builds them).
    cmake -S "$root" --preset test >/dev/null || return 1
    cmake --build "$build" -j"$(nproc)" || return 1
    (cd "$build" && ctest --output-on-failure -j"$(nproc)")
}

if [ "$mode" = quick ]; then
    stage "build and test"
    build_and_test
    exit 0
fi

# Every stage runs, whatever the one before it gave; the log ends with each stage's result and
# time, and the tests that failed with the file that holds their output.
summary=""
failed=0
run_stage() {
    name=$1
    shift
    stage "$name"
    for folder in $stage_builds; do
        rm -f "$root/build/$folder/Testing/Temporary/LastTestsFailed.log"
    done
    started=$(date +%s)
    if "$@"; then result="passed"; else result="FAILED" && failed=1; fi
    minutes=$(( ($(date +%s) - started + 30) / 60 ))
    summary="$summary$(printf '%-15s %s in %s min' "$name" "$result" "$minutes")\n"
    [ "$result" = passed ] && return 0
    listed=0
    for folder in $stage_builds; do
        failed_list="$root/build/$folder/Testing/Temporary/LastTestsFailed.log"
        [ -s "$failed_list" ] || continue
        summary="$summary  failed in build/$folder (output: build/$folder/Testing/Temporary/LastTest.log):\n"
        summary="$summary$(sed 's/^[0-9]*:/    /' "$failed_list")\n"
        listed=1
    done
    [ "$listed" = 1 ] || summary="$summary  (no test list: see this stage's output above)\n"
}

stage_builds=""
run_stage "format" "$root/scripts/check-format.sh"
stage_builds="test"
run_stage "build and test" build_and_test
stage_builds="asan tsan"
run_stage "sanitizers" "$root/scripts/sanitize.sh" all -DMIXER_SESSION_BUILD_BENCHMARKS=OFF
stage_builds=""
run_stage "fuzzing" "$root/fuzz/run_fuzzers.sh" "${MIXER_SESSION_FUZZ_SECONDS:-60}"
stage_builds="windows windows-tool"
run_stage "windows" "$root/scripts/windows/test.sh"

stage "summary"
printf "%b" "$summary"
exit "$failed"
