#!/usr/bin/env bash
# check_operations_reference.sh TOOL PAGE: the reference's check passes a copy
# of the committed page (with the forms page beside it) and fails each kind of
# page that fell behind the operation table, lacks an operation's section,
# links to a heading that is not there, or names an error the catalogue does
# not hold; a rewrite brings a block back and keeps the hand text.
set -euo pipefail
tool=$1
page=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
expect() {  # expect pass|fail DESCRIPTION COMMAND...
  local want=$1 what=$2
  shift 2
  if "$@" >"$work/out" 2>&1; then got=pass; else got=fail; fi
  if [[ $got != "$want" ]]; then
    echo "FAIL: $what: expected $want, got $got"
    cat "$work/out"
    fail=1
  fi
}

cp "$page" "$work/page.md"
cp "$(dirname "$page")/documents.md" "$work/documents.md"
expect pass "the committed page" "$tool" --check "$work/page.md"

# A member's presence changed inside a block, or a form's link left out of
# its row: the check names the operation, and a rewrite restores the page byte
# for byte.
# shellcheck disable=SC2016 # the backticks are the page's, not the shell's
cases=(
  'vault.unlock|s/| `password` | string | required |/| `password` | string | optional |/'
  'item.create|s/| any JSON value: \[an item\](documents.md#an-item) |/| any JSON value |/'
  'index|s/| opens one | yes: file and token |/| none | yes: file and token |/'
)
for case in "${cases[@]}"; do
  name=${case%%|*}
  cp "$page" "$work/edited.md"
  sed -i "/^<!-- generated: ${name//./\\.} -->\$/,/^<!-- end generated -->\$/ ${case#*|}" "$work/edited.md"
  if cmp -s "$page" "$work/edited.md"; then echo "FAIL: the edit of $name did not apply"; fail=1; fi
  expect fail "a block of $name that differs" "$tool" --check "$work/edited.md"
  grep -q "^$name: the generated block differs" "$work/out" || { echo "FAIL: the report does not name $name"; cat "$work/out"; fail=1; }
  expect pass "rewriting the edited page" "$tool" "$work/edited.md"
  cmp -s "$page" "$work/edited.md" || { echo "FAIL: the rewrite did not restore the block of $name"; fail=1; }
done

# The heading of a form the blocks link to is not on the forms page: the
# check names the link and its line.
mkdir "$work/forms"
cp "$page" "$work/forms/page.md"
sed '/^#\+ An item$/d' "$(dirname "$page")/documents.md" >"$work/forms/documents.md"
if cmp -s "$(dirname "$page")/documents.md" "$work/forms/documents.md"; then echo "FAIL: no heading removed"; fail=1; fi
expect fail "a forms page without the heading of an item" "$tool" --check "$work/forms/page.md"
line=$(grep -nF -m 1 '(documents.md#an-item)' "$page" | cut -d: -f1)
grep -qF "line $line: the link to documents.md#an-item names no heading of documents.md" "$work/out" ||
  { echo "FAIL: the report does not name the link to #an-item on line $line"; cat "$work/out"; fail=1; }

# Every operation owes the page a section headed "## `NAME`" that holds its
# block: the check fails a page whose headings were demoted, or whose block
# stands under another heading, naming the operation.
# shellcheck disable=SC2016 # the backticks are the page's, not the shell's
sed 's/^## `\([a-zA-Z.]*\)`$/### `\1`/' "$page" >"$work/demoted.md"
expect fail "sections demoted" "$tool" --check "$work/demoted.md"
# shellcheck disable=SC2016
grep -qF 'tag.merge: the page has no section headed ## `tag.merge`' "$work/out" ||
  { echo "FAIL: the report does not name the section of tag.merge"; cat "$work/out"; fail=1; }
# shellcheck disable=SC2016
sed '/^<!-- generated: tag.merge -->$/i ## Aside\n' "$page" >"$work/aside.md"
expect fail "a block outside its section" "$tool" --check "$work/aside.md"
grep -qF 'the block of tag.merge stands outside its section' "$work/out" ||
  { echo "FAIL: the report does not name the block of tag.merge"; cat "$work/out"; fail=1; }

# Pages whose blocks cannot be matched to the operations (EDIT%REPORT): an
# operation's block missing, a block naming no operation, blocks out of order,
# the index missing or standing after the first section. Both modes refuse,
# the check names the fault, and the rewrite leaves the file alone.
refused_cases=(
  '/^<!-- generated: tag.merge -->$/,/^<!-- end generated -->$/d%tag.merge has no generated block'
  's/^<!-- generated: item.purge -->$/<!-- generated: item.erase -->/%item.erase is not an operation'
  's/^<!-- generated: item.trash -->$/<!-- generated: item.TMP -->/; s/^<!-- generated: item.restore -->$/<!-- generated: item.trash -->/; s/^<!-- generated: item.TMP -->$/<!-- generated: item.restore -->/%stands after'
  '/^<!-- generated: index -->$/,/^<!-- end generated -->$/d%has no index block'
  '/^<!-- generated: index -->$/,/^<!-- end generated -->$/d; 0,/^<!-- end generated -->$/ s//&\n<!-- generated: index -->\n<!-- end generated -->/%the index stands after the section of system.info'
)
for case in "${refused_cases[@]}"; do
  IFS='%' read -r edit report <<<"$case"
  cp "$page" "$work/refused.md"
  sed -i "$edit" "$work/refused.md"
  if cmp -s "$page" "$work/refused.md"; then echo "FAIL: the edit ($edit) did not apply"; fail=1; fi
  cp "$work/refused.md" "$work/refused.orig"
  expect fail "a page where $report" "$tool" --check "$work/refused.md"
  grep -qF "$report" "$work/out" || { echo "FAIL: the report does not say: $report"; cat "$work/out"; fail=1; }
  expect fail "rewriting a page where $report" "$tool" "$work/refused.md"
  cmp -s "$work/refused.md" "$work/refused.orig" || { echo "FAIL: the refused rewrite changed the file"; fail=1; }
done

# The index: a changed first sentence leaves it behind, and a rewrite takes it.
cp "$page" "$work/sentence.md"
sed -i 's/^Reads the vault.s settings object\.$/Reads the settings object of the vault./' "$work/sentence.md"
if cmp -s "$page" "$work/sentence.md"; then echo "FAIL: the sentence of settings.get was not edited"; fail=1; fi
expect fail "a first sentence the index does not show" "$tool" --check "$work/sentence.md"
grep -q '^index: the generated block differs' "$work/out" || { echo "FAIL: the report does not name the index"; cat "$work/out"; fail=1; }
expect pass "rewriting the index" "$tool" "$work/sentence.md"
grep -qF '| Reads the settings object of the vault. |' "$work/sentence.md" || { echo "FAIL: the rewrite did not take the sentence"; fail=1; }

# The error tables: each edit (NAME%SED%REPORT) of a section's error table
# fails the check with the report given; the committed page holds every code
# and message of support/api_errors.hpp's catalogue.
# shellcheck disable=SC2016 # the backticks are the page's, not the shell's
error_cases=(
  'item.reveal%s/^| `item_not_found` | The vault item was not found |/| `item_not_fund` | The vault item was not found |/%the code `item_not_fund` is not in the error catalogue'
  'item.reveal%s/^| `item_not_found` | The vault item was not found |/| `item_not_found` | The vault item was not there |/%the message "The vault item was not there" is not one of `item_not_found`'
  'item.reveal%s/^| `item_not_found` | The vault item was not found |/| `item_not_found` | The item was not found |/%the message "The item was not found" is not one of'
  'item.reveal%s/^| `item_not_found` | The vault item was not found |  |$/| `item_not_found` | The vault item was not found |/%row of 2 cells, where the header has 3'
  'vault.inspect%s/^| \[the vault errors\](#common-errors) | |/| [the vault errors](#common-errors) | Could not unlock the vault |/%the message "Could not unlock the vault" stands beside no code'
  'item.reveal%s/^| `item_not_found` | The vault item was not found |  |$/| `item_not_found` |  |  |/%the row of `item_not_found` gives no message'
  'item.reveal%/^\*\*Errors\*\*:$/d%item.reveal: its section holds no "**Errors**:" paragraph'
  'Common errors%s/^| `invalid_request` | The request envelope is invalid |/| `invalid_request` | The request is invalid |/%the message "The request is invalid" is not one of `invalid_request`'
)
for case in "${error_cases[@]}"; do
  IFS='%' read -r name edit report <<<"$case"
  cp "$page" "$work/errors.md"
  sed -i "/^## \`\?${name//./\\.}\`\?\$/,/^## / { $edit }" "$work/errors.md"
  if cmp -s "$page" "$work/errors.md"; then echo "FAIL: the edit of $name ($edit) did not apply"; fail=1; fi
  expect fail "an error table of $name: $report" "$tool" --check "$work/errors.md"
  grep -qF "$report" "$work/out" || { echo "FAIL: the report does not say: $report"; cat "$work/out"; fail=1; }
done
# A fenced block is neither heading nor table, whatever its fence: a "## "
# line and an error table of an unknown code inside a ~~~ block before
# item.reveal's errors leave the section and its errors whole.
cp "$page" "$work/fenced.md"
# shellcheck disable=SC2016
sed -i '/^## `item\.reveal`$/,/^## / { /^\*\*Errors\*\*:$/i ~~~text\n## Not a heading\n| code | message | when |\n|---|---|---|\n| `no_such_code` | No such message |  |\n~~~\n
}' "$work/fenced.md"
grep -qxF '## Not a heading' "$work/fenced.md" || { echo "FAIL: the fenced block was not inserted"; fail=1; }
expect pass "an error table and a heading line inside a fenced block" "$tool" --check "$work/fenced.md"

catalogue=$(dirname "$page")/../support/api_errors.hpp
listed=$(sed -n '/^inline constexpr ApiError kCatalogue\[\]/,/};/p' "$catalogue")
while read -r name; do
  grep -qE "(^ +|\{)${name}[,}]" <<<"$listed" ||
    { echo "FAIL: api_errors::$name is missing from kCatalogue in support/api_errors.hpp"; fail=1; }
done < <(sed -n 's/^inline constexpr ApiError \([a-z_0-9]*\){.*/\1/p' "$catalogue")

exit $fail
