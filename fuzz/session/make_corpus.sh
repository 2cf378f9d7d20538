#!/bin/sh
# Rebuilds the seed corpus from the example sessions: small page sizes keep each seed a few
# kilobytes, so that the fuzzer's mutations reach every table.
#   fuzz/session/make_corpus.sh
set -eu
here=$(cd "$(dirname "$0")" && pwd)
examples="$here/../../examples"
corpus="$here/corpus"
mkdir -p "$corpus"
build_seed() {
    name=$1
    shift
    target="$corpus/$name.session"
    rm -f "$target"
    { echo "PRAGMA page_size = 512;"; cat "$@"; } | sqlite3 "$target"
}
build_seed sample-1.3 "$examples/session_common.sql" "$examples/session_1_3.sql"
build_seed sample-2.0 "$examples/session_common.sql" "$examples/session_2_0.sql"
build_seed no-version-row "$examples/session_common.sql" "$examples/session_1_3.sql"
sqlite3 "$corpus/no-version-row.session" "DELETE FROM info; VACUUM;"
build_seed wal-2.0 "$examples/session_common.sql" "$examples/session_2_0.sql"
sqlite3 "$corpus/wal-2.0.session" "PRAGMA journal_mode = WAL;" >/dev/null
rm -f "$corpus/wal-2.0.session-wal" "$corpus/wal-2.0.session-shm"
printf '%s\n' "CREATE TABLE info ( id integer NOT NULL, schema_version_major integer," \
    " schema_version_minor integer, application_type integer NOT NULL DEFAULT 0 );" \
    "INSERT INTO info VALUES (0, 1, 3, 0);" | { echo "PRAGMA page_size = 512;"; cat; } |
    sqlite3 "$corpus/info-only-1.3.session"
