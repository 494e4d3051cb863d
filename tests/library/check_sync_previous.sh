#!/usr/bin/env bash
# check_sync_previous.sh SIMULATION: the sync advice hosts were given before
# loses an edit in both fixed cases, and the simulation says so: it exits 1
# and names the lost change of each case on a line starting "lost:".
set -uo pipefail
out=$("$1" --recipe previous --seeds 0 2>&1)
status=$?
fail=0
if ((status != 1)); then
  echo "FAIL: exit status $status (expected 1)"
  fail=1
fi
for case in "fixed case 1" "fixed case 2"; do
  if ! grep -q "^lost: $case .*: record .*: change #" <<<"$out"; then
    echo "FAIL: no lost edit named for $case"
    fail=1
  fi
done
echo "$out"
exit $fail
