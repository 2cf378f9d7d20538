#!/bin/sh
# Runs a Windows program under Wine with the project's own prefix and the DLLs it needs on the
# search path: the MinGW runtime and each folder given with --path (the dependency prefix's bin/,
# the build folder holding the library's DLL).
#   scripts/windows/wine-run.sh [--path=FOLDER]... PROGRAM.exe [ARGUMENT...]
# Wine's own messages stay off unless WINEDEBUG is set.
set -eu
cache=${MIXER_SESSION_WINDOWS_CACHE:-$HOME/.cache/mixer_session-windows}
export WINEPREFIX="${WINEPREFIX:-$cache/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko installer dialogs when the prefix is made.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
search="/usr/lib/gcc/x86_64-w64-mingw32/12-posix;/usr/x86_64-w64-mingw32/lib"
while [ $# -gt 0 ]; do
    case $1 in
        --path=*) search="${1#--path=};$search"; shift ;;
        *) break ;;
    esac
done
export WINEPATH="$search${WINEPATH:+;$WINEPATH}"
# A status other than a test's 0 or 1 (a crash, a program that Wine could not start) is named, so
# that a failure with no output of its own still says what ended it.
status=0
wine "$@" || status=$?
if [ "$status" -gt 1 ]; then
    echo "wine-run: $1 ended with exit status $status" >&2
fi
exit "$status"
