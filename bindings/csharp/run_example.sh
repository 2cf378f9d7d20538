#!/bin/sh
# run_example.sh MONO MCS SQLITE3 BINDING_BUILD_DIR SOURCE_DIR
# Runs Example.exe on a sample session: it must inspect it, convert it with its progress bar
# drawn to the end of each phase, and cancel a second conversion that leaves the result as it
# was; the sqlite3 shell then reads what was written. Example.exe on the converted session must
# leave it alone, and on a missing one name the failure. Then the README's C# example, taken from
# README.md as written, is built against MixerSession.dll and run the same way. Any failure fails
# the test.
set -eu
mono=$1 mcs=$2 sqlite3=$3 binding=$4 source=$5
work=$(mktemp -d "${TMPDIR:-/tmp}/mixer_session_csharp_example.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$source/examples/make_sessions.sh" "$work/sessions" >/dev/null
sample="$work/sessions/sample-1.3.session"

status=0
fail() {
    echo "FAILED: $*"
    status=1
}

# run EXPECTED_STATUS COMMAND...: runs it, shows its output (standard output and error) with each
# carriage return as a line break, and keeps that in $output.
run() {
    expected_status=$1
    shift
    set +e
    "$@" >"$work/run.out" 2>&1
    actual_status=$?
    set -e
    output=$(tr '\r' '\n' <"$work/run.out")
    rm -f "$work/run.out"
    printf '%s\n' "$output" | sed 's/^/    /'
    if [ "$actual_status" -ne "$expected_status" ]; then
        fail "$*: exit status $actual_status, $expected_status expected"
    fi
}

# expect_line REGEX: a line of the last run's output matches the extended regular expression.
expect_line() {
    if printf '%s\n' "$output" | grep -Eq -- "$1"; then
        echo "ok: /$1/"
    else
        fail "no line matches /$1/"
    fi
}

# stored DATABASE: "MAJOR.MINOR APPLICATION_TYPE" of its info row, read by the sqlite3 shell.
stored() {
    "$sqlite3" "$1" "SELECT schema_version_major || '.' || schema_version_minor || ' ' ||
                     application_type FROM info"
}

echo "== Example.exe converts, with its progress bar, and cancels"
dest="$work/show-2.0.session"
run 0 "$mono" --debug "$binding/Example.exe" "$sample" "$dest"
expect_line '^library [0-9]+\.[0-9]+\.[0-9]+$'
expect_line '^inspect: version 1\.3, the 1\.3 layout; .* upgrade step$'
for phase in copying converting publishing; do
    expect_line "^$phase +\[#{40}\] 100%\$"
done
expect_line '^converted: upgrade 1\.3 -> 2\.1$'
expect_line '^stopped from the callback: '
expect_line "^kept: .*show-2\\.0\\.session as the first conversion made it\$"
[ "$(stored "$dest")" = "2.1 1" ] || fail "the destination stores $(stored "$dest"), 2.1 1 expected"
[ "$("$sqlite3" "$dest" "PRAGMA integrity_check")" = ok ] || fail "the destination is damaged"
[ "$("$sqlite3" "$dest" "SELECT count(*) FROM sqlite_master WHERE name IN
      ('chainer_recall_safe', 'recall_safe_presets')")" = 1 ] ||
    fail "the destination does not have the 2.0 tables alone"
[ "$(ls "$work")" = "$(printf 'sessions\nshow-2.0.session')" ] ||
    fail "files left beside the destination: $(ls "$work")"

echo "== Example.exe leaves a converted session alone"
run 0 "$mono" --debug "$binding/Example.exe" "$dest" "$work/again.session"
expect_line '^nothing to do: .*2\.1'
[ ! -e "$work/again.session" ] || fail "again.session was written"

echo "== Example.exe names a missing source"
run 1 "$mono" --debug "$binding/Example.exe" "$work/no-such.session" "$work/missing.session"
expect_line "^source error: .*no-such\\.session"

echo "== The README's C# example"
host="$work/readme"
mkdir "$host"
"$source/tests/install/readme_snippet.sh" "$source/README.md" csharp >"$host/Host.cs"
cp "$binding/MixerSession.dll" "$binding/MixerSession.dll.config" "$host/"
"$mcs" -warn:4 -warnaserror+ -r:"$host/MixerSession.dll" -out:"$host/Host.exe" "$host/Host.cs"
run 0 "$mono" "$host/Host.exe" "$sample" "$host/host.session"
expect_line '^upgrade: 1\.3 -> 2\.1$'
[ "$(stored "$host/host.session")" = "2.1 1" ] || fail "the README example's session"
run 1 "$mono" "$host/Host.exe" "$work/no-such.session" "$host/missing.session"
expect_line '^source error: .*no-such\.session'
exit $status
