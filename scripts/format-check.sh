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

# Starting clang-format costs more than checking a file, so each run takes a
# batch of files, and one batch runs per core. A file that differs is reported
# on the error stream as "FILE:LINE:COL: error: code should be clang-formatted".
report=$(mktemp)
trap 'rm -f "$list" "$report"' EXIT
jobs=$(nproc 2>/dev/null || echo 2)
if xargs -0 -n 64 -P "$jobs" "$formatter" --dry-run -Werror <"$list" >/dev/null 2>"$report"; then
  echo "format-check: all tracked sources are formatted"
  exit 0
fi
violation=': error: code should be clang-formatted'
if ! grep -q -- "$violation" "$report"; then
  # The formatter failed for another reason (an unreadable file, a bad .clang-format).
  cat "$report" >&2
  echo "format-check: $formatter failed" >&2
  exit 2
fi
grep -- "$violation" "$report" | sed 's/:[0-9]*:[0-9]*: error: .*//' | sort -u | sed 's/^/needs formatting: /'
echo "format-check: run clang-format -i on the files above" >&2
exit 1
