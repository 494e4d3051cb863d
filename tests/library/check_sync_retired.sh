#!/usr/bin/env bash
# check_sync_retired.sh SIMULATION RECIPE CASE...: a sync recipe hosts were
# given before fails each of the fixed cases named, and the simulation says
# so: it exits 1 and names each case on a line starting "lost:" (the member
# and the change lost) or "over-asked:" (a question about what only one side
# changed, which a user who knows better answers without loss), or, where the
# case is about cost rather than an edit, on the case's own fault line.
set -uo pipefail
simulation=$1
recipe=$2
shift 2
out=$("$simulation" --recipe "$recipe" --seeds 0 2>&1)
status=$?
fail=0
if ((status != 1)); then
  echo "FAIL: exit status $status (expected 1)"
  fail=1
fi
for case in "$@"; do
  if ! grep -qF -e "lost: $case: " -e "over-asked: $case: " -e "$case: fault: " <<<"$out"; then
    echo "FAIL: nothing lost named for $case"
    fail=1
  fi
done
echo "$out"
exit $fail
