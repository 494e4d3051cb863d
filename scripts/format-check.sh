#!/usr/bin/env bash
# scripts/format-check.sh: checks every tracked C and C++ source against
# .clang-format without changing it; lists the files that differ and exits
# non-zero when any does. Fix with: clang-format -i FILE...
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

formatter=${CLANG_FORMAT:-clang-format}
if ! command -v "$formatter" >/dev/null 2>&1; then
  echo "format-check: $formatter not found (apt-get install clang-format)" >&2
  exit 2
fi

# Listed first, so that a failed listing (no git, not a checkout) stops the
# check instead of passing it with nothing checked. The checkout may belong to
# another user than the one running the tests (root on a fresh machine).
list=$(mktemp)
trap 'rm -f "$list"' EXIT
if ! git -c safe.directory="$root" ls-files -z -- '*.cpp' '*.hpp' '*.h' >"$list"; then
  echo "format-check: cannot list the tracked sources with git" >&2
  exit 2
fi

failed=0
while IFS= read -r -d '' file; do
  if ! "$formatter" --dry-run -Werror "$file" >/dev/null 2>&1; then
    echo "needs formatting: $file"
    failed=1
  fi
done <"$list"

if [ "$failed" -ne 0 ]; then
  echo "format-check: run clang-format -i on the files above" >&2
  exit 1
fi
echo "format-check: all tracked sources are formatted"
