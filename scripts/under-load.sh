#!/bin/sh
# Runs a command several times while stress-ng keeps every processor and the disk busy, the way a
# shared CI machine is: one CPU worker per processor, one worker writing and unlinking a file and
# one calling sync() over and over. It finds tests that pass only on a quiet machine.
#   scripts/under-load.sh [-n RUNS] COMMAND [ARGUMENT...]
#   scripts/under-load.sh -n 3 sh -c 'cd build/test && ctest -j2 --output-on-failure'
# Each run's result, minutes and the load average at its end are printed at the end. The exit
# status is 0 when every run passed. MIXER_SESSION_LOAD_FOLDER sets where the disk worker writes
# (default: build/load, on the same disk as the tests' temporary folders); MIXER_SESSION_LOAD_CPUS
# sets the number of CPU workers (default: one per processor).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
runs=3
if [ "${1:-}" = -n ]; then
    runs=$2
    shift 2
fi
if [ $# -eq 0 ]; then
    echo "usage: $0 [-n RUNS] COMMAND [ARGUMENT...]" >&2
    exit 2
fi
"$root/scripts/install-deps.sh" stress-ng
folder=${MIXER_SESSION_LOAD_FOLDER:-$root/build/load}
mkdir -p "$folder"
stress-ng --cpu "${MIXER_SESSION_LOAD_CPUS:-$(nproc)}" --hdd 1 --hdd-bytes 256M --io 1 --temp-path "$folder" --quiet &
load=$!
# The load may have ended already (stopped by hand, or by the kernel): that is no failure.
trap 'kill "$load" 2>/dev/null || true; wait "$load" 2>/dev/null || true' EXIT INT TERM
# Let the workers start before the first run.
sleep 5

results=""
failed=0
run=1
while [ "$run" -le "$runs" ]; do
    printf "\n==== run %s of %s under load (%s)\n" "$run" "$runs" "$(date +%H:%M:%S)"
    started=$(date +%s)
    if "$@"; then result="passed"; else result="FAILED" && failed=1; fi
    minutes=$(( ($(date +%s) - started + 30) / 60 ))
    results="${results}run $run: $result in $minutes min, load average $(cut -d' ' -f1-3 /proc/loadavg)\n"
    run=$((run + 1))
done
printf "\n==== runs under load\n%b" "$results"
exit "$failed"
