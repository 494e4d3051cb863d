#!/usr/bin/env bash
# check_operations_reference.sh TOOL PAGE: the reference's check passes a copy
# of the committed page (with the forms page beside it) and fails each kind of
# page that fell behind the operation table, lacks an operation's section or
# links to a heading that is not there; a rewrite brings a block back and keeps
# the hand text.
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

# An operation's block is missing: both modes refuse, naming it, and the
# rewrite leaves the file alone.
cp "$page" "$work/missing.md"
sed -i '/^<!-- generated: tag.merge -->$/,/^<!-- end generated -->$/d' "$work/missing.md"
cp "$work/missing.md" "$work/missing.orig"
expect fail "a missing block" "$tool" --check "$work/missing.md"
grep -q 'tag.merge has no generated block' "$work/out" || { echo "FAIL: the report does not name tag.merge"; fail=1; }
expect fail "rewriting without the block of tag.merge" "$tool" "$work/missing.md"
cmp -s "$work/missing.md" "$work/missing.orig" || { echo "FAIL: the refused rewrite changed the file"; fail=1; }

# A block naming no operation, or blocks out of order: both modes refuse, and
# the rewrite leaves the file alone.
cp "$page" "$work/unknown.md"
sed -i 's/^<!-- generated: item.purge -->$/<!-- generated: item.erase -->/' "$work/unknown.md"
cp "$work/unknown.md" "$work/unknown.orig"
expect fail "an unknown operation" "$tool" --check "$work/unknown.md"
expect fail "rewriting with an unknown operation" "$tool" "$work/unknown.md"
cmp -s "$work/unknown.md" "$work/unknown.orig" || { echo "FAIL: the refused rewrite changed the file"; fail=1; }
cp "$page" "$work/order.md"
sed -i 's/^<!-- generated: item.trash -->$/<!-- generated: item.TMP -->/; s/^<!-- generated: item.restore -->$/<!-- generated: item.trash -->/; s/^<!-- generated: item.TMP -->$/<!-- generated: item.restore -->/' "$work/order.md"
expect fail "blocks out of order" "$tool" --check "$work/order.md"
grep -q 'stands after' "$work/out" || { echo "FAIL: the report does not name the order"; cat "$work/out"; fail=1; }

exit $fail
