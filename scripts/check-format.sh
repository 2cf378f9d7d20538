#!/bin/sh
# Checks that every C and C++ source the repository tracks is formatted as the committed
# .clang-format says (clang-format --dry-run -Werror); names each file that is not, and fails.
#   scripts/check-format.sh
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/install-deps.sh" clang-format
git ls-files -z '*.c' '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
echo "every C and C++ source is formatted"
