#!/bin/sh
# Checks that the benchmark compares like with like, on sessions of N snapshots (default 500):
#  1. each reference script holds, text for text and in order, the statements that the library's
#     step runs between BEGIN and END (traced from the library itself);
#  2. the reference pipeline (cp, then the sqlite3 shell), the floor (floor_one: the same script
#     in one process, journal and syncs off) and KVTR_ConvertSession leave files with the same
#     schema and the same rows (sqlite3 .dump), all passing integrity_check.
#   bench/conversion/check_reference.sh TOOLS_DIR WORK_DIR [N]
# TOOLS_DIR holds the built convert_one, trace_statements and floor_one. Exits non-zero on any
# difference.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
tools=${1:?usage: check_reference.sh TOOLS_DIR WORK_DIR [N]}
work=${2:?usage: check_reference.sh TOOLS_DIR WORK_DIR [N]}
n=${3:-500}
sqlite=${SQLITE3:-sqlite3}
mkdir -p "$work"
"$here/make_session.sh" "$n" 1.3 "$work/check-1.3.session"
"$here/make_session.sh" "$n" 2.0 "$work/check-2.0.session"

failures=0
fail() {
    echo "check_reference: $*" >&2
    failures=$((failures + 1))
}

# step  source-version  major minor
for case in "upgrade 1.3 2 0" "downgrade 2.0 1 3" "default 2.0 2 0"; do
    set -- $case
    step=$1 source="$work/check-$2.session" major=$3 minor=$4
    script="$here/reference_$step.sql"
    failures_before=$failures
    traced="$work/$step.traced" expected="$work/$step.expected"
    lib="$work/$step.library.session" ref="$work/$step.reference.session"
    flr="$work/$step.floor.session"

    # 1. The statements: the script's SQL lines from BEGIN on, without the shell's dot-commands
    # and comments, against the trace; a statement's closing semicolon is not part of its text.
    cp "$source" "$work/$step.traced.session"
    if ! "$tools/trace_statements" "$work/$step.traced.session" "$major" "$minor" >"$traced"; then
        fail "$step: the traced conversion did not succeed"
    fi
    sed -n '/^BEGIN TRANSACTION;$/,$p' "$script" | grep -v -e '^\.' -e '^--' -e '^$' |
        sed 's/;$//' >"$expected"
    sed -i 's/;$//' "$traced"
    if ! diff -u "$traced" "$expected" >"$work/$step.statements.diff"; then
        fail "$step: $script differs from the library's statements (see $work/$step.statements.diff)"
    fi

    # 2. The results.
    rm -f "$lib" "$ref" "$ref-journal" "$flr"
    if ! "$tools/convert_one" "$source" "$lib" "$major" "$minor"; then
        fail "$step: KVTR_ConvertSession reported failure"
    fi
    cp "$source" "$ref"
    if ! "$sqlite" -bail "$ref" <"$script" >/dev/null; then
        fail "$step: the reference pipeline failed"
    fi
    if ! "$tools/floor_one" "$source" "$flr" "$script" >/dev/null; then
        fail "$step: the floor (floor_one) failed"
    fi
    for db in "$lib" "$ref" "$flr"; do
        if [ "$("$sqlite" "$db" 'PRAGMA integrity_check')" != ok ]; then
            fail "$step: $db fails integrity_check"
        fi
    done
    "$sqlite" "$lib" .dump >"$lib.dump"
    "$sqlite" "$ref" .dump >"$ref.dump"
    "$sqlite" "$flr" .dump >"$flr.dump"
    if ! cmp -s "$lib.dump" "$ref.dump"; then
        fail "$step: the library's and the reference's results differ ($lib.dump, $ref.dump)"
    elif ! cmp -s "$lib.dump" "$flr.dump"; then
        fail "$step: the library's and the floor's results differ ($lib.dump, $flr.dump)"
    elif ! grep -q '^INSERT INTO plug VALUES' "$lib.dump"; then
        fail "$step: no plug rows in the results"
    elif [ "$failures" -eq "$failures_before" ]; then
        echo "check_reference: $step: same $(grep -c . "$expected") statements, same schema and rows for library, reference and floor ($(wc -l <"$lib.dump") dump lines)"
    fi
done
[ "$failures" -eq 0 ]
