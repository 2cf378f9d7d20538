#!/bin/sh
# check_subproject.sh SOURCE_DIR WORK_DIR
# Configures a host that takes the library in with add_subdirectory (see subproject/): it must
# get the targets, keep its build type and build no tests or tools; the library's install rules
# must be left out, unless the host asks for them with MIXER_SESSION_INSTALL=ON.
set -eu
source=$1 work=$2
rm -rf "$work"
status=0
for install in default ON; do
    option=""
    [ "$install" = ON ] && option="-DMIXER_SESSION_INSTALL=ON"
    # shellcheck disable=SC2086
    if ! cmake -S "$source/tests/install/subproject" -B "$work/$install" \
        -DMIXER_SESSION_SOURCE="$source" $option >"$work-$install.log" 2>&1; then
        cat "$work-$install.log"
        echo "FAILED: the host does not configure (MIXER_SESSION_INSTALL $install)"
        status=1
        continue
    fi
    rules=$(grep -c 'mixer_sessionConfig.cmake\|libmixer_session' \
        "$work/$install/mixer_session/cmake_install.cmake" || true)
    if [ "$install" = default ] && [ "$rules" -ne 0 ]; then
        echo "FAILED: a subproject installs the library unasked"
        status=1
    elif [ "$install" = ON ] && [ "$rules" -eq 0 ]; then
        echo "FAILED: MIXER_SESSION_INSTALL=ON gives no install rules"
        status=1
    else
        echo "ok: MIXER_SESSION_INSTALL $install: $rules install lines for the library"
    fi
done
exit $status
