#!/bin/sh
# session-convert is a client of the installed API: none of its sources may include a header of
# the library's own parts (conversion/, sqlite3utils/, platform/ beside the installed
# <mixer_session/...> headers). Prints each offending include and fails when there is one.
#   tests/install/check_tool_includes.sh SOURCE_ROOT
set -eu
root=${1:?usage: check_tool_includes.sh SOURCE_ROOT}
found=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"(conversion|sqlite3utils|platform)/' \
    "$root/tools" || true)
if [ -n "$found" ]; then
    echo "session-convert includes the library's private headers:"
    echo "$found"
    exit 1
fi
echo "session-convert includes only the installed headers"
