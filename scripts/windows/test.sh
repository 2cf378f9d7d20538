#!/bin/sh
# The Windows build, tested under Wine: installs the cross compiler and Wine when missing, builds
# the dependencies (cached, see deps.sh), cross-compiles the DLL, session-convert.exe, the tests
# and the fuzz replays with MinGW-w64, and runs the tests with CTest through Wine
# (cmake/mingw-w64-x86_64.cmake). Then the tool's end-to-end tests (tests/windows_tool), built
# for Linux, run the installed session-convert.exe through Wine and check its files with SQLite.
#   scripts/windows/test.sh
# MIXER_SESSION_WINDOWS_CACHE sets the cache folder (default ~/.cache/mixer_session-windows).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
here="$root/scripts/windows"
jobs=$(nproc)
"$root/scripts/install-deps.sh" g++-mingw-w64-x86-64-posix wine wine64 tcl dpkg-dev xz-utils

step() { printf "\n---- windows: %s (%s)\n" "$1" "$(date +%H:%M:%S)"; }

step "dependencies"
# deps.sh prints the prefix alone, and only once every part is built; a failure stops here.
deps=$(MIXER_SESSION_JOBS=$jobs "$here/deps.sh")

step "Wine"
# One prefix of our own, made on the first start; a persistent server keeps each later start of
# a test program short. The server stops when the script ends; one left over from an earlier run
# of this prefix is stopped first (a running server refuses to become persistent).
cache=${MIXER_SESSION_WINDOWS_CACHE:-$HOME/.cache/mixer_session-windows}
export WINEPREFIX="$cache/wineprefix"
export WINEDEBUG=-all
mkdir -p "$WINEPREFIX"
if wineserver -k 2>/dev/null; then wineserver -w; fi
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
"$here/wine-run.sh" wineboot --init

step "build"
build="$root/build/windows"
launcher=""
if command -v ccache >/dev/null; then
    launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache"
fi
# shellcheck disable=SC2086
MIXER_SESSION_WINDOWS_DEPS="$deps" cmake -S "$root" --preset windows $launcher >/dev/null
cmake --build "$build" -j"$jobs"

step "tests under Wine"
if [ -f "$build/posix_only_tests.txt" ]; then
    echo "Left out of the Windows build (POSIX only):"
    sed 's/^/  /' "$build/posix_only_tests.txt"
fi
# Wine itself now and then fails to start a program on a loaded machine (seen once: a test ended
# in 0.03 s with no output at all). run_under_wine FOLDER runs the tests of a build folder; those
# that fail run once more, one at a time, and are named: a fault of the code fails again. A
# failure leaves the later tests to run; the stage fails at its end.
status=0
run_under_wine() {
    if (cd "$1" && ctest --output-on-failure -j"$jobs"); then
        return 0
    fi
    echo "Tests failed under Wine; running them once more, one at a time:"
    if (cd "$1" && ctest --rerun-failed --output-on-failure -j1); then
        echo "Every test that failed under Wine passed when run again."
    else
        status=1
    fi
}
run_under_wine "$build"

step "session-convert.exe under Wine, checked from Linux"
tool_tests="$root/build/windows-tool"
cmake -S "$root/tests/windows_tool" -B "$tool_tests" -DWINDOWS_BUILD="$build" >/dev/null
cmake --build "$tool_tests" -j"$jobs"
run_under_wine "$tool_tests"
exit "$status"
