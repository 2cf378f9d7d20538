#!/bin/sh
# Installs the Debian 12 packages the build, the tests and the demo need, when any is missing.
#   scripts/install-deps.sh [EXTRA_PACKAGE...]
set -eu
packages="cmake g++ make pkg-config sqlite3 libsqlite3-dev libboost-dev libboost-filesystem-dev
libboost-system-dev libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev nlohmann-json3-dev
libfmt-dev libutf8proc-dev help2man tmux procps
clang libclang-rt-14-dev util-linux python3 mono-mcs mono-runtime $*"
packages="$packages locales-all" # the fixed-string tests use de_DE, ps_AF and tr_TR locales
missing=""
for package in $packages; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $package"
    fi
done
[ -z "$missing" ] && exit 0
echo "Installing:$missing"
if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing
