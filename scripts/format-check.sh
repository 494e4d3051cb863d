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

failed=0
while IFS= read -r -d '' file; do
  if ! "$formatter" --dry-run -Werror "$file" >/dev/null 2>&1; then
    echo "needs formatting: $file"
    failed=1
  fi
done < <(git ls-files -z -- '*.cpp' '*.hpp' '*.h')

if [ "$failed" -ne 0 ]; then
  echo "format-check: run clang-format -i on the files above" >&2
  exit 1
fi
echo "format-check: all tracked sources are formatted"
