#!/usr/bin/env bash
# check_example_faults.sh HOST: the example host exits 1 and says why when a
# request does not get what its script says, a refusal mark is malformed or
# marks no request, or a shown reply follows no request; the same script
# without the fault exits 0.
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
# A digit segment indexes an array: the reply echoes the requestId taken from
# the first operation system.info lists; one past the end names nothing.
# shellcheck disable=SC2016
check reference_into_an_array 0 \
  '< {"protocolVersion":1,"requestId":"system.info","result":{"discardedDirtyCount":0,"lockedCount":0}}' \
  '4 requests: 3 results, 1 refused as expected' \
  $'> {"protocolVersion":1,"requestId":"c","operation":"system.info"}\n< {"shown":"read, not compared"}\n> {"protocolVersion":1,"requestId":${c.result.operations.0},"operation":"system.lockAll"}'
# shellcheck disable=SC2016
check reference_past_the_array 1 '  UNEXPECTED: the request was not sent' \
  '4 requests: 2 results, 1 refused as expected, 1 unexpected' \
  $'{"protocolVersion":1,"requestId":"c","operation":"system.info"}\n{"protocolVersion":1,"requestId":${c.result.readFormats.3},"operation":"system.lockAll"}'
check shown_reply_after_no_request 1 'line 5: a shown reply that stands right after no request' \
  '2 requests: 1 result, 1 refused as expected' $'\n< {}'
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
