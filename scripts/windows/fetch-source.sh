#!/bin/sh
# Downloads and unpacks one Debian source package, at the version this machine has installed, with
# apt's own tools and a private apt state: the deb-src entries come from apt-sources.sh, the
# indexes and caches live under the cache folder, the system's apt state is left alone.
#   scripts/windows/fetch-source.sh CACHE_DIR SOURCE_PACKAGE VERSION DEST_DIR
# Leaves the unpacked tree at DEST_DIR.
set -eu
cache=$1 package=$2 version=$3 dest=$4
here=$(cd "$(dirname "$0")" && pwd)
apt_dir="$cache/apt"
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
"$here/apt-sources.sh" >"$apt_dir/sources.list.d/deb-src.sources"
if [ ! -s "$apt_dir/sources.list.d/deb-src.sources" ]; then
    echo "fetch-source.sh: /etc/apt has no enabled \"deb\" entry of this Debian release to take its sources from" >&2
    exit 1
fi
set -- -o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d" \
    -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" \
    -o "APT::Sandbox::User=root" -o "Acquire::Languages=none"

# The indexes are refreshed when the wanted version is not in them (first use or an update).
if ! apt-cache "$@" showsrc "$package" 2>/dev/null | grep -qx "Version: $version"; then
    apt-get "$@" -qq update
fi
download="$cache/downloads/$package-$version"
mkdir -p "$download"
if ! ls "$download"/*.dsc >/dev/null 2>&1; then
    (cd "$download" && apt-get "$@" -qq source --download-only "$package=$version")
fi
rm -rf "$dest"
dpkg-source --no-check -x "$download"/*.dsc "$dest" >/dev/null
# dpkg-source leaves copies of the tarballs beside the tree.
rm -f "$(dirname "$dest")/${package}"_*.tar.*
