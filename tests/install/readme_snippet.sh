#!/bin/sh
# readme_snippet.sh README LANGUAGE
# Prints the README's one code block fenced as ```LANGUAGE, exactly as written. Fails when the
# README holds no such block or more than one, so that a test never builds the wrong example.
set -eu
readme=$1 language=$2
blocks=$(grep -cx "\`\`\`$language" "$readme" || true)
if [ "$blocks" -ne 1 ]; then
    echo "$readme: $blocks blocks fenced as \`\`\`$language, one expected" >&2
    exit 1
fi
awk -v fence="\`\`\`$language" '
    $0 == fence { inside = 1; next }
    inside && $0 == "```" { exit }
    inside { print }
' "$readme"
