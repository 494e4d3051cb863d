#!/usr/bin/env bash
# check_operations_examples.sh TOOL PAGE DOCUMENTS FORMS_PAGE: the examples
# runner fails a copy of a page whose examples are not what the library
# answers, or not in their form, or that breaks the page's own rules, and
# names the request, the requestId, the section, the block or the link; the
# committed pages themselves are run by library.operations_examples and
# library.documents_examples. PAGE is docs/operations.md, run as the reference
# (--examples), whose faults sit at the page's first vault, vault-create, so
# that each run stops early; DOCUMENTS is docs/documents.md and FORMS_PAGE a
# small page of forms (tests/library/forms_page.md), both run as pages of
# forms (--examples-forms), whose json and csv blocks their requests send.
set -euo pipefail
tool=$1
page=$2
documents=$3
forms=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
# The copies stand beside both pages, which their links lead to.
cp "$page" "$work/operations.md"
cp "$documents" "$work/documents.md"

# expect NAME EXPECTED_LINE ARGUMENTS...: the runner exits 1 and prints a
# line holding EXPECTED_LINE.
expect() {
  local name=$1 wanted=$2 status=0
  shift 2
  "$tool" "$@" >"$work/$name.out" 2>&1 || status=$?
  if ((status != 1)) || ! grep -Fq -- "$wanted" "$work/$name.out"; then
    echo "FAIL: $name: exit status $status (expected 1), expected a line holding '$wanted'"
    cat "$work/$name.out"
    fail=1
  fi
}

# check NAME SOURCE SED_SCRIPT EXPECTED_LINE: the runner on SOURCE edited by
# SED_SCRIPT, run as the reference for PAGE and as a page of forms for the
# others, exits 1 and prints a line holding EXPECTED_LINE.
check() {
  local name=$1 source=$2 edit=$3 wanted=$4 mode=--examples-forms
  [[ $source == "$page" ]] && mode=--examples
  sed "$edit" "$source" >"$work/$name.md"
  if cmp -s "$source" "$work/$name.md"; then
    echo "FAIL: $name: the edit did not apply"
    fail=1
    return
  fi
  expect "$name" "$wanted" "$mode" "$work/$name.md"
}

# The line of the first line of SOURCE that starts with TEXT.
line_of() { grep -nF -m 1 -- "$2" "$1" | cut -d: -f1; }

# The page of forms as it stands: its blocks are sent and its patterns fit.
if ! "$tool" --examples-forms "$forms" >"$work/forms.out" 2>&1 ||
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
export_json=$(line_of "$forms" '```json refused')
csv=$(line_of "$forms" '```csv refused')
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
  "line $json: a json block that no request that gets a result sends"
# shellcheck disable=SC2016
check csv_block_not_sent "$forms" '/^```csv refused$/,/^```$/s/alice/bob/' \
  "line $csv: a csv refused block that no refused request sends"
# The request sends the block's text without its last line feed.
check csv_block_sent_without_its_last_line_feed "$forms" 's/ZSwK"/ZSw="/' \
  "line $csv: a csv refused block that no refused request sends"
# A json block sent in base64: its text changed, so the request's base64 no
# longer holds it.
# shellcheck disable=SC2016
check json_block_in_base64_not_sent "$forms" '/^```json refused$/,/^```$/s/"name":"Note"/"name":"Memo"/' \
  "line $export_json: a json refused block that no refused request sends"
# An empty csv block: a string that is no base64 decodes to nothing, which
# sends no block.
check empty_csv_block_not_sent "$forms" '$a ```csv\n```' \
  "line $(($(wc -l <"$forms") + 1)): a csv block that no request that gets a result sends"
# Patterns that the actual "94287082" does not fit: a piece between two "…"
# that is not there, a start and an end that overlap in it, and a pattern
# shown for a number.
check pattern_piece_missing "$forms" 's/"942…7…82"/"942…9…82"/' \
  'forms-code: the reply differs from the one shown at result.code'
check pattern_ends_overlap "$forms" 's/"942…7…82"/"94287…87082"/' \
  'forms-code: the reply differs from the one shown at result.code'
check pattern_for_a_number "$forms" 's/"remainingSeconds":1/"remainingSeconds":"1…"/' \
  'forms-code: the reply differs from the one shown at result.remainingSeconds'
# The caller names the page's kind: the reference owes every operation a
# section, headed "## `NAME`", whatever the page holds.
# shellcheck disable=SC2016
check sections_demoted "$page" 's/^## `\([a-zA-Z.]*\)`$/### `\1`/' \
  'system.info: the page has no section headed ## `system.info`'
# shellcheck disable=SC2016
expect forms_page_as_the_reference 'system.info: the page has no section headed ## `system.info`' --examples "$forms"

# Every fence whose first word is json, jsonl or csv is read, in any letter
# case, fenced with tildes or indented in a list item; one of another form is
# refused.
# shellcheck disable=SC2016
check upper_case_fence "$forms" '0,/^```json$/s//```JSON/; s/"digits":8,"algorithm":"SHA1"}$/"digits":6,"algorithm":"SHA1"}/' \
  "line $json: a json block that no request that gets a result sends"
# shellcheck disable=SC2016
check tilde_fence "$forms" "$json"'s/^```json$/~~~json/; '"$((json + 2))"'s/^```$/~~~/; s/"digits":8,"algorithm":"SHA1"}$/"digits":6,"algorithm":"SHA1"}/' \
  "line $json: a json block that no request that gets a result sends"
# shellcheck disable=SC2016
check fence_with_a_title "$forms" '0,/^```json$/s//```json title="x"/' \
  "line $json: a fence that reads \"json title=\"x\"\", which the examples do not read"
# shellcheck disable=SC2016
check block_in_a_list_item "$forms" '/^```jsonl$/i - The examples:
/^```jsonl$/,/^```$/s/^/  /; s/"remainingSeconds":1,/"remainingSeconds":2,/' \
  'forms-code: the reply differs from the one shown at result.remainingSeconds'
# A line of a block in a list item that stands left of the fence ends the
# item, and the block, there; a block in a block quote is not read.
# shellcheck disable=SC2016
check line_left_of_its_fence "$forms" '/^```jsonl$/i - The examples:
/^```jsonl$/,/^```$/{/"requestId":"forms-export",/!s/^/  /}' \
  'a line of the block standing left of its fence'
check fence_in_a_block_quote "$forms" "$json,$((json + 2))"'s/^/> /' \
  "line $json: a json, jsonl or csv block in a block quote, which the examples do not read"

# The requests of a page stand in its jsonl blocks: a line that reads as one
# ("> {") in a block of another kind, whatever its fence, and in a list item
# too, is refused, naming the line and the fence, where it would pass unsent.
end=$(wc -l <"$forms")
hidden='> {"protocolVersion":1,"requestId":"forms-hidden","operation":"system.info","payload":{}}'
for fence in text sh bare csv; do
  opening='```'$fence
  said="the fence \"$fence\""
  [[ $fence == bare ]] && opening='```' && said='a bare fence'
  check "request_in_a_${fence}_block" "$forms" "\$a $opening\n$hidden\n\`\`\`" \
    "line $((end + 2)): a line that reads as a request (\"> {\") in a block opened by $said on line $((end + 1))"
done
check request_in_a_text_block_in_a_list_item "$forms" "\$a - The request:\n\n  ~~~text\n  $hidden\n  ~~~" \
  "line $((end + 4)): a line that reads as a request (\"> {\") in a block opened by the fence \"text\" on line $((end + 3))"

# A block counts as sent by a request that gets a result, or, marked
# "refused", by a refused one; and it holds an object or an array.
# shellcheck disable=SC2016
check refused_input_not_marked "$forms" 's/^```csv refused$/```csv/' \
  "line $csv: a csv block that no request that gets a result sends"
# shellcheck disable=SC2016
check result_input_marked_refused "$forms" '0,/^```json$/s//```json refused/' \
  "line $json: a json refused block that no refused request sends"
# shellcheck disable=SC2016
check scalar_block "$forms" '$a ```json\n"SHA1"\n```' \
  "line $(($(wc -l <"$forms") + 1)): a json block that holds neither an object nor an array"

# A string of the reply that itself holds "…" (a cut note excerpt) is shown as
# it is: a pattern that would fit it is refused.
check excerpt_shown_as_a_pattern "$documents" 's/"noteExcerpt":"Side entrance: [^"]*"/"noteExcerpt":"Side entrance: …"/' \
  'collection-previews-note: the reply differs from the one shown at result.items.0.collectionPreview.noteExcerpt'

# Every link to an anchor names a heading of its page, on this page or the
# other one, outside code spans and fenced blocks.
check anchor_on_the_page "$page" '0,/(#syncreview)/s//(#sync-review)/' \
  "the link to #sync-review names no heading of this page"
check anchor_on_the_other_page "$documents" 's/(operations.md#the-examples)/(operations.md#examples)/' \
  "the link to operations.md#examples names no heading of operations.md"
# shellcheck disable=SC2016
check anchor_outside_code "$forms" 's/`\[a link in code\](#no-heading)`/[a link](#no-heading)/' \
  "the link to #no-heading names no heading of this page"

# A directory given as the page is said to be one.
expect directory_as_the_page "$work: a directory, not a file" --examples-forms "$work"
exit $fail
