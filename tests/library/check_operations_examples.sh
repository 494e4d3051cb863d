#!/usr/bin/env bash
# check_operations_examples.sh TOOL PAGE: the examples runner fails a copy of
# the page whose examples are not what the library answers, or not in their
# form, and names the request or the section; the committed page itself is run
# by library.operations_examples. The faults sit at the page's first vault,
# vault-create, so that each run stops early.
set -euo pipefail
tool=$1
page=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0

# check NAME SED_SCRIPT EXPECTED_LINE: the runner on the page edited by
# SED_SCRIPT exits 1 and prints a line holding EXPECTED_LINE.
check() {
  local name=$1 edit=$2 wanted=$3 status=0
  sed "$edit" "$page" >"$work/$name.md"
  if cmp -s "$page" "$work/$name.md"; then
    echo "FAIL: $name: the edit did not apply"
    fail=1
    return
  fi
  "$tool" --examples "$work/$name.md" >"$work/$name.out" 2>&1 || status=$?
  if ((status != 1)) || ! grep -Fq -- "$wanted" "$work/$name.out"; then
    echo "FAIL: $name: exit status $status (expected 1), expected a line holding '$wanted'"
    cat "$work/$name.out"
    fail=1
  fi
}

reply='/^< {"protocolVersion":1,"requestId":"vault-create",/'
request='/^> {"protocolVersion":1,"requestId":"vault-create",/'
check changed_reply "$reply"'s/"plaintextId":"doc-1"/"plaintextId":"doc-2"/' \
  'vault-create: the reply differs from the one shown at result.summary.plaintextId'
check refusal_mark_on_a_result "$request"'i # refused: invalid_input' \
  'vault-create: got a result, where the page marks it refused with invalid_input'
check request_without_its_reply "$reply"'d' 'a request without its shown reply on the next line'
# A heading between vault.create's heading and its examples: its section holds none.
# shellcheck disable=SC2016 # the backticks are the page's, not the shell's
check section_without_examples '/^## `vault.create`$/,/^```jsonl$/{/^```jsonl$/i ## Aside
}' \
  'vault.create: its section holds no jsonl example block'
exit $fail
