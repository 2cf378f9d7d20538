#!/bin/sh
# run_windows_consumer.sh BUILD_DIR CONSUMERS_DIR EXAMPLES_DIR WORK_DIR TOOLCHAIN DEPS_PREFIX
# The Windows install test: installs the cross build into WORK_DIR/prefix, cross-compiles the C
# consumer against the installed package (headers, import library, DLL) with CMake's
# find_package and once more with pkg-config alone, runs each under Wine on a sample session
# made here, and checks each result on Linux with the sqlite3 shell. Then the README's C example,
# taken from README.md as written and built with pkg-config, converts a sample under Wine and
# must say what it did.
set -eu
build=$1 consumers=$2 examples=$3 work=$4 toolchain=$5 deps=$6
wine_run="$(dirname "$toolchain")/../scripts/windows/wine-run.sh"
rm -rf "$work"
mkdir -p "$work"
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
for file in bin/libmixer_session.dll lib/libmixer_session.dll.a include/mixer_session/convert_session.h; do
    [ -f "$prefix/$file" ] || { echo "not installed: $file"; exit 1; }
done

echo "== C consumer (find_package)"
cmake -S "$consumers/c_api" -B "$work/build-find-package" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DMIXER_SESSION_WINDOWS_DEPS="$deps" -Dmixer_session_DIR="$prefix/lib/cmake/mixer_session" \
    >/dev/null
cmake --build "$work/build-find-package" >/dev/null
echo "== C consumer (pkg-config)"
mkdir -p "$work/build-pkg-config"
# shellcheck disable=SC2046
x86_64-w64-mingw32-gcc-posix -std=c99 -Wall -Wextra -Wpedantic -Werror \
    -o "$work/build-pkg-config/consumer.exe" "$consumers/c_api/main.c" \
    $(PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" pkg-config --cflags --libs mixer_session)

echo "== README C example (pkg-config)"
mkdir -p "$work/readme"
"$consumers/../readme_snippet.sh" "$consumers/../../../README.md" c >"$work/readme/host.c"
# shellcheck disable=SC2046
x86_64-w64-mingw32-gcc-posix -std=c99 -Wall -Wextra -Wpedantic -Werror \
    -o "$work/readme/host.exe" "$work/readme/host.c" \
    $(PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" pkg-config --cflags --libs mixer_session)

# The sessions are made here, converted under Wine, and read back here.
status=0
for variant in find-package pkg-config; do
    sessions="$work/sessions-$variant"
    "$examples/make_sessions.sh" "$sessions"
    source="$sessions/sample-1.3.session"
    result="$sessions/c-consumer-2.0.session"
    if ! "$wine_run" --path="$prefix/bin" --path="$deps/bin" \
        "$work/build-$variant/consumer.exe" "$sessions"; then
        echo "FAILED: the $variant consumer under Wine"
        status=1
        continue
    fi
    version=$(sqlite3 "$result" "SELECT schema_version_major || '.' || schema_version_minor FROM info")
    integrity=$(sqlite3 "$result" "PRAGMA integrity_check")
    counts="SELECT (SELECT count(*) FROM snapshot) || ' ' || (SELECT count(*) FROM chainer) || ' ' || (SELECT count(*) FROM plug)"
    if [ "$version" != 2.1 ] || [ "$integrity" != ok ] ||
        [ "$(sqlite3 "$result" "$counts")" != "$(sqlite3 "$source" "$counts")" ]; then
        echo "FAILED: $variant: version $version, integrity $integrity, rows $(sqlite3 "$result" "$counts")"
        status=1
        continue
    fi
    echo "ok: $variant (version $version, integrity $integrity)"
done

sessions="$work/sessions-readme"
"$examples/make_sessions.sh" "$sessions"
if output=$("$wine_run" --path="$prefix/bin" --path="$deps/bin" "$work/readme/host.exe" \
    "$sessions/sample-1.3.session" "$sessions/readme-2.0.session" 2>&1) &&
    printf '%s\n' "$output" | grep -q '^upgrade: 1\.3 -> 2\.1'; then
    echo "ok: README C example: $output"
else
    echo "FAILED: the README C example under Wine said: $output"
    status=1
fi
exit $status
