#!/bin/sh
# Builds the libraries the Windows build links against, with Debian's MinGW-w64 compiler, into one
# prefix that the toolchain file (cmake/mingw-w64-x86_64.cmake) searches:
#   include/boost    a link to Debian's Boost headers (that folder alone, never /usr/include)
#   lib/             Boost.Filesystem and Boost.System (static), from Debian's boost1.74 sources
#   bin/sqlite3.dll  SQLite's amalgamation from Debian's sqlite3 sources, with Debian's options,
#                    and its import library lib/libsqlite3.dll.a
#   lib/libgtest*    GoogleTest from Debian's /usr/src/googletest
#   lib/libutf8proc.a, include/utf8proc.h   utf8proc (static) from Debian's utf8proc sources
#   include/CLI, include/nlohmann, include/fmt   links to Debian's CLI11, nlohmann-json and fmt
#                    headers, with CMake package files of our own (for the command-line tool)
# Each part is built once per version of its Debian package and of the compiler, and reused.
#   MIXER_SESSION_WINDOWS_DEPS=$(scripts/windows/deps.sh)
# The prefix is the only thing printed on standard output, and only once every part is in it;
# progress and errors go to standard error. When it cannot build the prefix (a Debian package
# below is missing, a download or a compiler fails), it prints nothing on standard output and
# exits non-zero.
# MIXER_SESSION_WINDOWS_CACHE sets the cache folder (default ~/.cache/mixer_session-windows).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
cache=${MIXER_SESSION_WINDOWS_CACHE:-$HOME/.cache/mixer_session-windows}
jobs=${MIXER_SESSION_JOBS:-$(nproc)}
host=x86_64-w64-mingw32
cc=$host-gcc-posix
cxx=$host-g++-posix

# The Debian packages this script uses: the cross compiler; a native C compiler, make and tclsh
# to generate SQLite's amalgamation; dpkg-dev to unpack source packages; CMake for GoogleTest;
# and the packages whose sources or headers go into the prefix. docs/windows.md names the same
# in its apt-get line.
packages="g++-mingw-w64-x86-64-posix gcc libc6-dev make tcl dpkg-dev xz-utils cmake
libboost1.74-dev libsqlite3-dev googletest libcli11-dev nlohmann-json3-dev libfmt-dev
libutf8proc-dev"
missing=""
for package in $packages; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $package"
    fi
done
if [ -n "$missing" ]; then
    echo "deps.sh: these Debian packages are not installed:$missing" >&2
    echo "Install them with: sudo apt-get install --no-install-recommends$missing" >&2
    exit 1
fi

installed_version() { dpkg-query -W -f='${source:Version}' "$1"; }
compiler_version=$(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix)
prefix="$cache/prefix-$compiler_version"
work="$cache/work"
mkdir -p "$prefix/include" "$prefix/lib" "$prefix/bin" "$prefix/stamps" "$work"

# done_before NAME VERSION: whether that part at that version is already in the prefix.
done_before() { [ -f "$prefix/stamps/$1-$2" ]; }
mark_done() { rm -f "$prefix/stamps/$1"-*; touch "$prefix/stamps/$1-$2"; }

build_boost() {
    version=$(installed_version libboost1.74-dev)
    ln -sfn /usr/include/boost "$prefix/include/boost"
    done_before boost "$version" && return 0
    echo "Building Boost.Filesystem and Boost.System $version for Windows" >&2
    source="$work/boost"
    "$here/fetch-source.sh" "$cache" boost1.74 "$version" "$source"
    objects="$work/boost-objects"
    rm -rf "$objects" && mkdir -p "$objects"
    CXX=$cxx
    OBJECTS=$objects
    FLAGS="-O2 -std=c++17 -I$prefix/include -DNDEBUG -DBOOST_FILESYSTEM_SOURCE \
        -DBOOST_FILESYSTEM_STATIC_LINK=1 -DBOOST_SYSTEM_STATIC_LINK=1 -DBOOST_FILESYSTEM_HAS_BCRYPT"
    export CXX OBJECTS FLAGS
    # shellcheck disable=SC2016 # expanded by the inner shell
    printf '%s\n' "$source"/libs/filesystem/src/*.cpp "$source/libs/system/src/error_code.cpp" |
        xargs -P "$jobs" -I{} sh -c 'exec $CXX $FLAGS -c "$1" -o "$OBJECTS/$(basename "$1" .cpp).o"' _ {}
    rm -f "$prefix/lib/libboost_filesystem.a" "$prefix/lib/libboost_system.a"
    $host-ar rcs "$prefix/lib/libboost_system.a" "$objects/error_code.o"
    rm "$objects/error_code.o"
    $host-ar rcs "$prefix/lib/libboost_filesystem.a" "$objects"/*.o
    rm -rf "$source" "$objects"
    mark_done boost "$version"
}

# Debian's compile options for SQLite: the -DSQLITE_ definitions of debian/rules, and what its
# configure switches (--enable-fts4, --enable-fts5, the default math functions) add.
sqlite_options() {
    sed -n '/^export CFLAGS/,/[^\\]$/p' "$1/debian/rules" | grep -o -- '-DSQLITE_[A-Z0-9_]*\(=[0-9A-Za-z]*\)\?'
    grep -q -- '--enable-fts4' "$1/debian/rules" && echo -DSQLITE_ENABLE_FTS4
    grep -q -- '--enable-fts5' "$1/debian/rules" && echo -DSQLITE_ENABLE_FTS5
    echo -DSQLITE_ENABLE_MATH_FUNCTIONS
}

build_sqlite() {
    version=$(installed_version libsqlite3-dev)
    done_before sqlite "$version" && return 0
    echo "Building sqlite3.dll $version" >&2
    source="$work/sqlite3"
    "$here/fetch-source.sh" "$cache" sqlite3 "$version" "$source"
    # The amalgamation is generated on this machine (it needs tclsh), then cross-compiled.
    (cd "$source" && ./configure --disable-tcl >/dev/null && make -s -j"$jobs" sqlite3.c >/dev/null)
    options=$(sqlite_options "$source" | tr '\n' ' ')
    echo "SQLite options: $options" >&2
    # shellcheck disable=SC2086 # one word per option
    $cc -O2 -fno-strict-aliasing $options -DSQLITE_API='__declspec(dllexport)' -shared \
        -o "$prefix/bin/sqlite3.dll" -Wl,--out-implib,"$prefix/lib/libsqlite3.dll.a" \
        "$source/sqlite3.c"
    cp "$source/sqlite3.h" "$source/sqlite3ext.h" "$prefix/include/"
    echo "$options" >"$prefix/lib/sqlite3-options.txt"
    rm -rf "$source"
    mark_done sqlite "$version"
}

build_googletest() {
    version=$(installed_version googletest)
    done_before googletest "$version" && return 0
    echo "Building GoogleTest $version for Windows" >&2
    build="$work/googletest"
    rm -rf "$build"
    cmake -S /usr/src/googletest -B "$build" -DCMAKE_TOOLCHAIN_FILE="$here/../../cmake/mingw-w64-x86_64.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_GMOCK=OFF \
        -Dgtest_disable_pthreads=OFF >/dev/null
    cmake --build "$build" -j"$jobs" >/dev/null
    cmake --install "$build" >/dev/null
    rm -rf "$build"
    mark_done googletest "$version"
}

# utf8proc is one C file; the tool links it statically (UTF8PROC_STATIC).
build_utf8proc() {
    version=$(installed_version libutf8proc-dev)
    done_before utf8proc "$version" && return 0
    echo "Building utf8proc $version for Windows" >&2
    source="$work/utf8proc"
    "$here/fetch-source.sh" "$cache" utf8proc "$version" "$source"
    $cc -O2 -DUTF8PROC_STATIC -c "$source/utf8proc.c" -o "$work/utf8proc.o"
    rm -f "$prefix/lib/libutf8proc.a"
    $host-ar rcs "$prefix/lib/libutf8proc.a" "$work/utf8proc.o"
    cp "$source/utf8proc.h" "$prefix/include/"
    rm -rf "$source" "$work/utf8proc.o"
    mark_done utf8proc "$version"
}

# header_only_package NAME TARGET FOLDER [DEFINITION]: a link to /usr/include/FOLDER and a CMake
# package file that makes TARGET an interface target on it, compiled with DEFINITION when given.
header_only_package() {
    if [ ! -d "/usr/include/$3" ]; then
        echo "deps.sh: /usr/include/$3 is missing" >&2
        exit 1
    fi
    ln -sfn "/usr/include/$3" "$prefix/include/$3"
    mkdir -p "$prefix/lib/cmake/$1"
    cat >"$prefix/lib/cmake/$1/$1Config.cmake" <<CONFIG
if(NOT TARGET $2)
    add_library($2 INTERFACE IMPORTED)
    set_target_properties($2 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "$prefix/include"
                          INTERFACE_COMPILE_DEFINITIONS "${4:-}")
endif()
CONFIG
}

# Whatever the steps print goes to standard error: standard output carries the prefix alone.
{
    build_boost
    build_sqlite
    build_googletest
    build_utf8proc
    header_only_package CLI11 CLI11::CLI11 CLI
    header_only_package nlohmann_json nlohmann_json::nlohmann_json nlohmann
    # libfmt's compiled part is not needed: the tool uses it header-only.
    header_only_package fmt fmt::fmt-header-only fmt FMT_HEADER_ONLY=1
} >&2
echo "$prefix"
