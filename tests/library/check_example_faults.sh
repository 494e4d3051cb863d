#!/usr/bin/env bash
# check_example_faults.sh HOST: the example host exits 1 and says why when a
# request does not get what its script says, or a refusal mark is malformed or
# marks no request; the same script without the fault exits 0.
set -euo pipefail
host=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# Every case's script starts with a request that gets a result and one that is
# refused as its mark says, then holds the case's lines.
prelude='{"protocolVersion":1,"requestId":"a","operation":"system.lockAll"}
# refused: unsupported_operation
{"protocolVersion":1,"requestId":"b","operation":"system.reboot"}'
failures=0

# check NAME STATUS LINE CLOSING LINES: the host run on the prelude and LINES
# exits with STATUS, prints LINE (on either stream) and ends with CLOSING.
check() {
  local name=$1 status=$2 line=$3 closing=$4 got=0
  printf '%s\n%s\n' "$prelude" "$5" >"$dir/$name.jsonl"
  "$host" "$dir/$name.jsonl" >"$dir/$name.out" 2>"$dir/$name.err" || got=$?
  local last
  last=$(tail -n 1 "$dir/$name.out")
  if ((got != status)) || ! grep -Fxq -- "$line" "$dir/$name.out" "$dir/$name.err" || [[ $last != "$closing" ]]; then
    echo "== $name: exit status $got (expected $status), expected the line '$line' and the closing line '$closing'"
    cat "$dir/$name.out" "$dir/$name.err"
    failures=$((failures + 1))
  fi
}

check no_fault 0 '  refused as expected: unsupported_operation' \
  '2 requests: 1 result, 1 refused as expected' ''
check unmarked_refusal 1 '  UNEXPECTED refusal: unsupported_operation' \
  '3 requests: 1 result, 1 refused as expected, 1 unexpected' \
  '{"protocolVersion":1,"requestId":"c","operation":"system.reboot"}'
check refused_with_another_code 1 '  UNEXPECTED refusal: unsupported_operation (expected invalid_input)' \
  '3 requests: 1 result, 1 refused as expected, 1 unexpected' \
  $'# refused: invalid_input\n{"protocolVersion":1,"requestId":"c","operation":"system.reboot"}'
check marked_refusal_gets_result 1 '  UNEXPECTED result (expected refusal: invalid_input)' \
  '3 requests: 1 result, 1 refused as expected, 1 unexpected' \
  $'# refused: invalid_input\n{"protocolVersion":1,"requestId":"c","operation":"system.lockAll"}'
# shellcheck disable=SC2016 # the ${...} references are the host's, not the shell's
check reference_to_no_reply 1 '  UNEXPECTED: the request was not sent' \
  '3 requests: 1 result, 1 refused as expected, 1 unexpected' \
  '{"protocolVersion":1,"requestId":"c","operation":"vault.lock","payload":{"sessionHandle":${nobody.result.sessionHandle}}}'
# shellcheck disable=SC2016
check reference_to_no_member 1 '  UNEXPECTED: the request was not sent' \
  '3 requests: 1 result, 1 refused as expected, 1 unexpected' \
  '{"protocolVersion":1,"requestId":"c","operation":"vault.lock","payload":{"sessionHandle":${a.result.sessionHandle}}}'
check mark_before_no_request 1 'line 4: a refusal mark before no request' \
  '2 requests: 1 result, 1 refused as expected' \
  '# refused: invalid_input'
check mark_before_another_mark 1 'line 4: a refusal mark before no request' \
  '3 requests: 1 result, 2 refused as expected' \
  $'# refused: invalid_input\n# refused: unsupported_operation\n{"protocolVersion":1,"requestId":"c","operation":"system.reboot"}'
check mark_without_code 1 'line 4: a refusal mark needs one error code' \
  '2 requests: 1 result, 1 refused as expected' \
  '# refused: Unsupported operation'
((failures == 0))
