#!/usr/bin/env bash
# check_operations_examples.sh TOOL PAGE FORMS_PAGE: the examples runner fails a
# copy of a page whose examples are not what the library answers, or not in
# their form, or that breaks the page's own rules, and names the request, the
# requestId, the section or the block; the committed page itself is run by
# library.operations_examples. PAGE is docs/operations.md, whose faults sit at
# the page's first vault, vault-create, so that each run stops early;
# FORMS_PAGE is a small page of forms (tests/library/forms_page.md), without
# operations' sections, whose json and csv blocks its requests send.
set -euo pipefail
tool=$1
page=$2
forms=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0

# check NAME SOURCE SED_SCRIPT EXPECTED_LINE: the runner on SOURCE edited by
# SED_SCRIPT exits 1 and prints a line holding EXPECTED_LINE.
check() {
  local name=$1 source=$2 edit=$3 wanted=$4 status=0
  sed "$edit" "$source" >"$work/$name.md"
  if cmp -s "$source" "$work/$name.md"; then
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

# The line of the first line of SOURCE that starts with TEXT.
line_of() { grep -nF -m 1 -- "$2" "$1" | cut -d: -f1; }

# The page of forms as it stands: its blocks are sent and its patterns fit.
if ! "$tool" --examples "$forms" >"$work/forms.out" 2>&1 ||
  ! grep -Fxq "3 example requests, sending each of the page's 3 json and csv blocks: all replies as shown" "$work/forms.out"; then
  echo "FAIL: the page of forms as it stands"
  cat "$work/forms.out"
  fail=1
fi

reply='/^< {"protocolVersion":1,"requestId":"vault-create",/'
request='/^> {"protocolVersion":1,"requestId":"vault-create",/'
create=$(line_of "$page" '> {"protocolVersion":1,"requestId":"vault-create",')
unlock=$(line_of "$page" '> {"protocolVersion":1,"requestId":"vault-unlock",')
json=$(line_of "$forms" '```json')
export_json=$(grep -nFx -- '```json' "$forms" | sed -n 2p | cut -d: -f1)
csv=$(line_of "$forms" '```csv')
check changed_reply "$page" "$reply"'s/"plaintextId":"doc-1"/"plaintextId":"doc-2"/' \
  'vault-create: the reply differs from the one shown at result.summary.plaintextId'
check refusal_mark_on_a_result "$page" "$request"'i # refused: invalid_input' \
  'vault-create: got a result, where the page marks it refused with invalid_input'
check request_without_its_reply "$page" "$reply"'d' 'a request without its shown reply on the next line'
# A heading between vault.create's heading and its examples: its section holds none.
# shellcheck disable=SC2016 # the backticks are the page's, not the shell's
check section_without_examples "$page" '/^## `vault.create`$/,/^```jsonl$/{/^```jsonl$/i ## Aside
}' \
  'vault.create: its section holds no jsonl example block'
check request_id_twice "$page" \
  '/^> {"protocolVersion":1,"requestId":"vault-unlock",/s/"requestId":"vault-unlock"/"requestId":"vault-create"/' \
  "line $create: the requestId \"vault-create\" is used again on line $unlock"
check request_id_with_a_dot "$page" "$request"'s/"requestId":"vault-create"/"requestId":"vault.create"/' \
  "line $create: the requestId \"vault.create\" holds a dot"
# shellcheck disable=SC2016 # the backticks and $ are sed's, not the shell's
check json_block_not_sent "$forms" '/^```json$/,/^```$/s/"digits":8/"digits":6/' \
  "line $json: a json block that no request of the page sends"
# shellcheck disable=SC2016
check csv_block_not_sent "$forms" '/^```csv$/,/^```$/s/alice/bob/' \
  "line $csv: a csv block that no request of the page sends"
# The request sends the block's text without its last line feed.
check csv_block_sent_without_its_last_line_feed "$forms" 's/ZSwK"/ZSw="/' \
  "line $csv: a csv block that no request of the page sends"
# A json block sent in base64: its text changed, so the request's base64 no
# longer holds it.
# shellcheck disable=SC2016
check json_block_in_base64_not_sent "$forms" '/^```json$/,/^```$/s/"name":"Note"/"name":"Memo"/' \
  "line $export_json: a json block that no request of the page sends"
# An empty csv block: a string that is no base64 decodes to nothing, which
# sends no block.
check empty_csv_block_not_sent "$forms" '$a ```csv\n```' \
  "line $(($(wc -l <"$forms") + 1)): a csv block that no request of the page sends"
# Patterns that the actual "94287082" does not fit: a piece between two "…"
# that is not there, a start and an end that overlap in it, and a pattern
# shown for a number.
check pattern_piece_missing "$forms" 's/"942…7…82"/"942…9…82"/' \
  'forms-code: the reply differs from the one shown at result.code'
check pattern_ends_overlap "$forms" 's/"942…7…82"/"94287…87082"/' \
  'forms-code: the reply differs from the one shown at result.code'
check pattern_for_a_number "$forms" 's/"remainingSeconds":1/"remainingSeconds":"1…"/' \
  'forms-code: the reply differs from the one shown at result.remainingSeconds'
exit $fail
