#!/bin/sh
# Builds the sample sessions from the SQL scripts beside this file:
#   examples/make_sessions.sh OUTDIR   ->  OUTDIR/sample-1.3.session, OUTDIR/sample-2.0.session
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=${1:?usage: make_sessions.sh OUTDIR}
mkdir -p "$out"
for version in 1.3 2.0; do
    target="$out/sample-$version.session"
    rm -f "$target" "$target-journal" "$target-wal" "$target-shm"
    script=$(printf '%s' "$version" | tr . _)
    cat "$here/session_common.sql" "$here/session_$script.sql" | sqlite3 "$target"
done
