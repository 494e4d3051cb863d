#!/usr/bin/env bash
# check_operations_reference.sh TOOL PAGE: the reference's check passes a copy
# of the committed page and fails each kind of page that fell behind the
# operation table; a rewrite brings such a page back and keeps the hand text.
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
expect pass "the committed page" "$tool" --check "$work/page.md"

# A member's presence changed inside a block: the check names the operation,
# and a rewrite restores the page byte for byte.
cp "$page" "$work/edited.md"
sed -i '/^<!-- generated: vault.unlock -->$/,/^<!-- end generated -->$/ s/| `password` | string | required |/| `password` | string | optional |/' "$work/edited.md"
if cmp -s "$page" "$work/edited.md"; then echo "FAIL: the edit did not apply"; fail=1; fi
expect fail "a block that differs" "$tool" --check "$work/edited.md"
grep -q '^@@ vault.unlock' "$work/out" || { echo "FAIL: the report does not name vault.unlock"; cat "$work/out"; fail=1; }
expect pass "rewriting the edited page" "$tool" "$work/edited.md"
cmp -s "$page" "$work/edited.md" || { echo "FAIL: the rewrite did not restore the page"; fail=1; }

# An operation's block is missing: the check fails, and a rewrite puts it back
# after the first paragraph of its section, byte for byte.
cp "$page" "$work/missing.md"
sed -i '/^<!-- generated: tag.merge -->$/,/^<!-- end generated -->$/d' "$work/missing.md"
expect fail "a missing block" "$tool" --check "$work/missing.md"
grep -q 'tag.merge has no generated block' "$work/out" || { echo "FAIL: the report does not name tag.merge"; fail=1; }
expect pass "rewriting the page without the block of tag.merge" "$tool" "$work/missing.md"
cmp -s "$page" "$work/missing.md" || { echo "FAIL: the rewrite did not put the block back"; diff "$page" "$work/missing.md"; fail=1; }

# An operation's whole section is missing: a rewrite adds a stub section
# between its neighbours, and the page then passes.
cp "$page" "$work/no_section.md"
sed -i '/^## `tag.merge`$/,/^## `tag.delete`$/{/^## `tag.delete`$/!d}' "$work/no_section.md"
expect fail "a missing section" "$tool" --check "$work/no_section.md"
expect pass "rewriting the page without the section of tag.merge" "$tool" "$work/no_section.md"
expect pass "the page with its stub" "$tool" --check "$work/no_section.md"
rename=$(grep -n '^## `tag.rename`$' "$work/no_section.md" | cut -d: -f1)
stub=$(grep -n '^## `tag.merge`$' "$work/no_section.md" | cut -d: -f1)
delete=$(grep -n '^## `tag.delete`$' "$work/no_section.md" | cut -d: -f1)
if ! ((rename < stub && stub < delete)); then
  echo "FAIL: the stub is not between tag.rename and tag.delete"
  fail=1
fi
diff <(sed '/^## `tag.merge`$/,/^## `tag.delete`$/d' "$page") \
  <(sed '/^## `tag.merge`$/,/^## `tag.delete`$/d' "$work/no_section.md") >/dev/null ||
  { echo "FAIL: the rewrite changed another section"; fail=1; }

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
