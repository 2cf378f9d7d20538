#!/bin/sh
# Prints deb-src entries (deb822 format) for the Debian suites this machine installs from: every
# enabled "deb" entry of /etc/apt whose suite is this release (or one of its -updates/-security
# suites), with the same URIs, components and keyring. Other archives are left out.
set -eu
. /etc/os-release
codename=${VERSION_CODENAME:?no VERSION_CODENAME in /etc/os-release}

# deb822 files: one stanza per paragraph.
for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    awk -v codename="$codename" '
        BEGIN { RS = ""; FS = "\n" }
        {
            types = ""; suites = ""; enabled = "yes"; body = ""
            for (i = 1; i <= NF; i++) {
                line = $i
                if (line ~ /^#/) continue
                if (line ~ /^Types:/) { types = line; continue }
                if (line ~ /^Suites:/) suites = line
                if (line ~ /^Enabled:/) enabled = tolower(line)
                body = body line "\n"
            }
            if (types !~ /[ \t]deb([ \t]|$)/ || enabled ~ /no/) next
            if (suites !~ ("[ \t]" codename "(-[a-z]+)?([ \t]|$)")) next
            printf "Types: deb-src\n%s\n", body
        }' "$file"
done

# One-line files: "deb [options] URI suite components".
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    awk -v codename="$codename" '
        $1 != "deb" { next }
        {
            options = ""; at = 2
            if ($2 ~ /^\[/) {
                while ($at !~ /\]$/) { options = options " " $at; at++ }
                options = options " " $at; at++
            }
            uri = $at; suite = $(at + 1)
            if (suite !~ ("^" codename "(-[a-z]+)?$")) next
            gsub(/^ *\[|\] *$/, "", options)
            components = ""
            for (i = at + 2; i <= NF; i++) components = components " " $i
            printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents:%s\n", uri, suite, components
            if (options ~ /signed-by=/) {
                sub(/.*signed-by=/, "", options); sub(/[ \]].*/, "", options)
                printf "Signed-By: %s\n", options
            }
            printf "\n"
        }' "$file"
done
