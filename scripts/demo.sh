#!/bin/sh
# Builds the library and session-convert, makes the sample sessions from examples/, converts the
# 1.3 sample to 2.0 and shows what changed.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build="$root/build/release"
cmake -S "$root" --preset release >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
tool="$build/tools/session-convert/session-convert"
out="$root/out"
"$root/examples/make_sessions.sh" "$out"
rm -f "$out/converted-2.0.session"
echo "\$ session-convert info out/sample-1.3.session --to 2.0"
"$tool" info "$out/sample-1.3.session" --to 2.0
echo
echo "\$ session-convert convert out/sample-1.3.session out/converted-2.0.session --to 2.0"
"$tool" convert "$out/sample-1.3.session" "$out/converted-2.0.session" --to 2.0
echo
echo "\$ session-convert info out/converted-2.0.session"
"$tool" info "$out/converted-2.0.session"
