#!/bin/sh
# run_consumers.sh BUILD_DIR CONSUMERS_DIR EXAMPLES_DIR WORK_DIR
# Installs BUILD_DIR into WORK_DIR/prefix, builds each consumer with CMake against the installed
# package (and the C consumer once more with pkg-config alone), and runs it with the folder of
# sample sessions as its argument; then the Python consumer loads the installed library with
# ctypes. Any failure fails the test.
set -eu
build=$1 consumers=$2 examples=$3 work=$4
rm -rf "$work"
mkdir -p "$work"
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
"$examples/make_sessions.sh" "$work/sessions"
libdir=$(ls -d "$prefix"/lib* | head -n 1)
export LD_LIBRARY_PATH="$libdir"

status=0
for dir in "$consumers"/*/; do
    name=$(basename "$dir")
    [ -f "$dir/CMakeLists.txt" ] || continue
    echo "== consumer $name (find_package)"
    cmake -S "$dir" -B "$work/build-$name" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
    cmake --build "$work/build-$name" >/dev/null
    if "$work/build-$name/consumer" "$work/sessions"; then echo "ok"; else echo "FAILED: $name"; status=1; fi
done

echo "== consumer c_api (pkg-config)"
export PKG_CONFIG_PATH="$libdir/pkgconfig"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Wpedantic -Werror -o "$work/c_api_pkgconfig" \
    "$consumers/c_api/main.c" $(pkg-config --cflags --libs mixer_session)
if "$work/c_api_pkgconfig" "$work/sessions"; then echo "ok"; else echo "FAILED: c_api (pkg-config)"; status=1; fi
echo "== consumer python (ctypes)"
library=$(ls "$libdir"/libmixer_session.so.* | head -n 1)
if python3 "$consumers/python/consumer.py" "$library" "$work/sessions"; then echo "ok"; else echo "FAILED: python"; status=1; fi
exit $status
