#!/bin/sh
# Generates a benchmark session: N snapshots, 4N plugs, 4N chainer scopes, N plug scopes (1.3),
# with the parent tables, the host's tables and mixer_settings of the example sessions.
#   bench/conversion/make_session.sh N VERSION OUT      VERSION is 1.3 or 2.0
# The schema comes from examples/ (the shapes a host writes); the rows from fill_*.sql.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
examples=$(cd "$here/../../examples" && pwd)
n=${1:?usage: make_session.sh N VERSION OUT}
version=${2:?usage: make_session.sh N VERSION OUT}
out=${3:?usage: make_session.sh N VERSION OUT}
case "$version" in
    1.3 | 2.0) ;;
    *) echo "make_session.sh: VERSION must be 1.3 or 2.0, not $version" >&2; exit 2 ;;
esac
case "$n" in
    '' | *[!0-9]*) echo "make_session.sh: N must be a whole number, not $n" >&2; exit 2 ;;
esac
if [ "$n" -lt 8 ]; then
    echo "make_session.sh: N must be at least 8 (four distinct chainers per snapshot)" >&2
    exit 2
fi
script=$(printf '%s' "$version" | tr . _)
tmp="$out.partial"
rm -f "$out" "$out-journal" "$tmp" "$tmp-journal"
{
    cat "$examples/session_common.sql" "$examples/session_$script.sql"
    printf '.parameter set @n %s\n' "$n"
    cat "$here/fill_common.sql" "$here/fill_$script.sql"
} | sqlite3 -bail "$tmp"
mv "$tmp" "$out"
