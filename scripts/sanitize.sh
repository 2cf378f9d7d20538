#!/bin/sh
# Sanitizer builds of the whole project:
#   scripts/sanitize.sh          both of the following
#   scripts/sanitize.sh asan     AddressSanitizer with UndefinedBehaviorSanitizer (leak checking
#                                included) in build/asan; runs every test
#   scripts/sanitize.sh tsan     ThreadSanitizer in build/tsan; runs the concurrency tests
# Further arguments after asan, tsan or all go to CMake's configure step (for example
# -DMIXER_SESSION_BUILD_BENCHMARKS=OFF).
# MIXER_SESSION_JOBS sets the build and test parallelism (default: the number of processors).
# Any sanitizer report fails the run: the build makes every report fatal.
# The asan preset compiles with clang, at -O1 with line tables only (-g1), the level the
# sanitizer's authors suggest; reports still name file and line. clang compiles an instrumented
# test file in about half the processor time GCC takes, and its UBSan also checks that a value
# read as an enumeration is one of its values. The other builds use GCC.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${MIXER_SESSION_JOBS:-$(nproc)}
which=${1:-all}
[ $# -gt 0 ] && shift

run_asan() {
    build="$root/build/asan"
    cmake -S "$root" --preset asan "$@" >/dev/null
    cmake --build "$build" -j"$jobs"
    # Tests that kill a child on purpose leave no leak report of their own: the killed child
    # never reaches the exit-time leak check, and every surviving process does.
    # install_consumers is left to the normal build: it compiles host programs without the
    # sanitizer against the installed, instrumented library, which the sanitizer runtime refuses
    # to load ("ASan runtime does not come first").
    (cd "$build" &&
        ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1 \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ctest --output-on-failure -j"$jobs" -E '^install_consumers$')
}

run_tsan() {
    build="$root/build/tsan"
    cmake -S "$root" --preset tsan "$@" >/dev/null
    cmake --build "$build" -j"$jobs" --target reliability_concurrency_test
    # ThreadSanitizer needs the address layout it was built for: some kernels randomise mappings
    # beyond it, so the tests run without address-space randomisation where setarch allows.
    norandom=""
    if setarch "$(uname -m)" -R true 2>/dev/null; then
        norandom="setarch $(uname -m) -R"
    fi
    (cd "$build" &&
        TSAN_OPTIONS="suppressions=$root/tests/reliability/tsan.supp halt_on_error=1 second_deadlock_stack=1" \
        $norandom ctest --output-on-failure -j"$jobs" -R '^ConcurrentConversions\.')
}

case "$which" in
    asan) run_asan "$@" ;;
    tsan) run_tsan "$@" ;;
    all)
        run_asan "$@"
        run_tsan "$@"
        ;;
    *)
        echo "usage: $0 [asan|tsan]" >&2
        exit 2
        ;;
esac
