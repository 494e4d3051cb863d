#!/usr/bin/env bash
# check_plain_text_members.sh ROOT: no record in core/, keepass/, import/ or platform/
# keeps a text in a plain std::string member unless the member is listed in
# tests/library/plain_text_members.txt with the reason it holds no secret.
#
# The rule is narrow on purpose: it looks at data members of records (a
# std::string, optional, vector or map of one, declared in a header), the
# place where a secret lives on beyond one call. Local variables and return
# values of error formatters are not members and are not looked at. A new
# member fails the check until it is held in SecureString or listed.
set -euo pipefail
root=$1
allowed="$root/tests/library/plain_text_members.txt"
fail=0
pattern='^\s+((std::optional|std::vector)<)?std::string>?\s+[a-z_][a-z0-9_]*(\s*=[^;]*)?;|^\s+KeyedMap<std::string,|^\s+std::variant<[^;]*std::string[^;]*>\s+[a-z_]+;'
while IFS= read -r hit; do
  file=${hit%%:*}
  rest=${hit#*:}
  rest=${rest#*:}
  member=$(sed -E 's/^\s+//; s/\s*(=[^;]*)?;.*$//; s/.*[ >]([a-z_][a-z0-9_]*)$/\1/' <<<"$rest")
  key="${file#"$root"/} $member"
  if ! grep -qxF "$key" <(sed -E 's/\s*#.*$//' "$allowed"); then
    echo "plain std::string member: $key"
    fail=1
  fi
done < <(grep -rnE "$pattern" --include='*.hpp' "$root/core" "$root/keepass" "$root/import" "$root/platform" || true)
exit $fail
