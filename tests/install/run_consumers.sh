#!/bin/sh
# run_consumers.sh BUILD_DIR SOURCE_DIR WORK_DIR
# Installs BUILD_DIR into WORK_DIR/prefix and uses the installed package as hosts would, nothing
# from the tree. Any failure fails the test:
#  - the programs under consumers/, built with CMake's find_package (the C one also with
#    pkg-config), run on sample sessions; the Python consumer through ctypes;
#  - the README's C, C++ and Python examples, taken from README.md as written: C through
#    find_package(... COMPONENTS C) with Boost hidden from CMake and through pkg-config, C++
#    through find_package and pkg-config, Python loading the library by its name after ldconfig
#    (in a private mount namespace, so the machine's own cache stays as it is). Each runs on a
#    sample session and on failing ones, and must name the failure (the C++ one by catching
#    boost::filesystem::filesystem_error and the library's error types);
#  - dlclose takes the installed library out of the process;
#  - the installed library holds no path of the source tree.
set -eu
build=$1 source=$2 work=$3
here="$source/tests/install"
consumers="$here/consumers"
rm -rf "$work"
mkdir -p "$work"
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
"$source/examples/make_sessions.sh" "$work/sessions" >/dev/null
sessions="$work/sessions"
libdir=$(ls -d "$prefix"/lib* | head -n 1)
library=$(ls "$libdir"/libmixer_session.so.* | head -n 1)
export PKG_CONFIG_PATH="$libdir/pkgconfig"
# The consumers below find the installed library through the loader's search path.
export LD_LIBRARY_PATH="$libdir"

status=0
fail() {
    echo "FAILED: $*"
    status=1
}

for dir in "$consumers"/*/; do
    name=$(basename "$dir")
    [ -f "$dir/CMakeLists.txt" ] || continue
    echo "== consumer $name (find_package)"
    cmake -S "$dir" -B "$work/build-$name" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
    cmake --build "$work/build-$name" >/dev/null
    if "$work/build-$name/consumer" "$sessions"; then echo "ok"; else fail "$name"; fi
done
echo "== consumer c_api (pkg-config)"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Wpedantic -Werror -o "$work/c_api_pkgconfig" \
    "$consumers/c_api/main.c" $(pkg-config --cflags --libs mixer_session)
if "$work/c_api_pkgconfig" "$sessions"; then echo "ok"; else fail "c_api (pkg-config)"; fi
echo "== consumer python (ctypes)"
if python3 "$consumers/python/consumer.py" "$library" "$sessions"; then echo "ok"; else fail python; fi

# run_host NAME EXPECTED_STATUS EXPECTED_LINE COMMAND...: runs one README host, checks its exit
# status and that a line of its output (standard output and error together) matches the
# extended regular expression EXPECTED_LINE.
run_host() {
    label=$1 expected_status=$2 expected_line=$3
    shift 3
    set +e
    output=$("$@" 2>&1)
    actual_status=$?
    set -e
    if [ "$actual_status" -ne "$expected_status" ]; then
        fail "$label: exit status $actual_status, $expected_status expected; output:"
        printf '%s\n' "$output" | sed 's/^/    /'
    elif ! printf '%s\n' "$output" | grep -Eq -- "$expected_line"; then
        fail "$label: no line matches /$expected_line/ in the output:"
        printf '%s\n' "$output" | sed 's/^/    /'
    else
        echo "ok: $label: $(printf '%s\n' "$output" | head -n 1)"
    fi
}

readme="$work/readme"
mkdir -p "$readme"
"$here/readme_snippet.sh" "$source/README.md" c >"$readme/host.c"
"$here/readme_snippet.sh" "$source/README.md" cpp >"$readme/host.cpp"
"$here/readme_snippet.sh" "$source/README.md" python >"$readme/host.py"
sample="$sessions/sample-1.3.session"
missing="$sessions/no-such.session"
junk="$sessions/junk.session"
head -c 8192 /dev/zero | tr '\0' x >"$junk"

echo "== README C example (find_package, COMPONENTS C, Boost hidden from CMake)"
cmake -S "$here/readme" -B "$readme/build-c" -DHOST_SOURCE="$readme/host.c" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_DISABLE_FIND_PACKAGE_Boost=ON >/dev/null
cmake --build "$readme/build-c" >/dev/null
echo "== README C example (pkg-config)"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Wpedantic -Werror -o "$readme/host-c-pkgconfig" "$readme/host.c" \
    $(pkg-config --cflags --libs mixer_session)
for host in "$readme/build-c/host" "$readme/host-c-pkgconfig"; do
    run_host "C $(basename "$host")" 0 "^upgrade: 1\.3 -> 2\.1$" "$host" "$sample" "$readme/c.session"
    run_host "C $(basename "$host"), missing source" 1 "^source error: .*no-such\.session" \
        "$host" "$missing" "$readme/c-missing.session"
done

echo "== README C++ example (find_package)"
cmake -S "$here/readme" -B "$readme/build-cpp" -DHOST_SOURCE="$readme/host.cpp" \
    -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$readme/build-cpp" >/dev/null
echo "== README C++ example (pkg-config)"
# shellcheck disable=SC2046
c++ -std=c++17 -Wall -Wextra -Wpedantic -Werror -o "$readme/host-cpp-pkgconfig" \
    "$readme/host.cpp" $(pkg-config --cflags --libs mixer_session-cxx)
for host in "$readme/build-cpp/host" "$readme/host-cpp-pkgconfig"; do
    name="C++ $(basename "$host")"
    run_host "$name" 0 "^converted " "$host" "$sample" "$readme/cpp.session"
    # Caught as boost::filesystem::filesystem_error: an uncaught one would abort the host.
    run_host "$name, missing source" 1 "^file error: .*no-such\.session" \
        "$host" "$missing" "$readme/cpp-missing.session"
    # Caught as mixer_session::sqlite_error_base, its diagnostic text with the throw location
    # relative to the source tree.
    run_host "$name, not a database" 1 "^SQLite error 26$" "$host" "$junk" "$readme/cpp-junk.session"
    run_host "$name, throw location" 1 "^sqlite3utils/source/statement\.cpp\([0-9]+\): " \
        "$host" "$junk" "$readme/cpp-junk.session"
done

echo "== README Python example (the library loaded by its name)"
# As the README says: ldconfig after the install, then the loader finds the library by its name.
# ldconfig writes a cache that also holds the staging prefix; a private mount namespace puts it
# in place of /etc/ld.so.cache for the host alone. Where no namespace can be made, the loader's
# search path stands in for the cache.
printf '%s\n' "$libdir" >"$readme/ld.so.conf"
cat /etc/ld.so.conf.d/*.conf 2>/dev/null | grep -v '^#' >>"$readme/ld.so.conf" || true
ldconfig -f "$readme/ld.so.conf" -C "$readme/ld.so.cache"
if unshare -rm true 2>/dev/null; then
    echo "(through ldconfig's cache)"
    python_host() {
        env -u LD_LIBRARY_PATH unshare -rm sh -c \
            'mount --bind "$1" /etc/ld.so.cache && shift && exec python3 "$@"' \
            sh "$readme/ld.so.cache" "$readme/host.py" "$@"
    }
else
    echo "(no mount namespace here: through LD_LIBRARY_PATH)"
    python_host() { python3 "$readme/host.py" "$@"; }
fi
run_host "Python" 0 "^upgrade: 1\.3 -> 2\.1$" python_host "$sample" "$readme/py.session"
run_host "Python, missing source" 1 "^source error: .*no-such\.session" \
    python_host "$missing" "$readme/py-missing.session"

echo "== dlclose unloads the installed library"
cc -std=c99 -Wall -Wextra -Wpedantic -Werror -o "$work/dlclose_check" "$here/dlclose_check.c" -ldl
if "$work/dlclose_check" "$library" "$sample" "$work/dlclose.session"; then :; else fail dlclose; fi

echo "== no path of the source tree in the installed library"
if strings -a "$library" | grep -F "$source/"; then
    fail "the library holds paths of $source"
else
    echo "ok"
fi
exit $status
