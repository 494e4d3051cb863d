#!/usr/bin/env bash
# check_example.sh HOST SCRIPT EXPECTED: the example host sends the README's
# request script through the library, prints exactly the expected replies and
# marks, and exits 0 (every request got what the script says).
# Members drawn at random are compared by shape: a session handle or save
# token is 43 base64url characters in a reply, a vault id 22, a vault text a format-3
# vault file, an item id a version-4 UUID, and a time read from the clock any
# instant written to the millisecond other than the script's own fixed one; each
# is replaced by its shape's name before the comparison, and a value of another
# shape stays as it is and fails the comparison.
set -euo pipefail
normalise() {
  sed -E \
    -e '/^< /s/"(sessionHandle|saveToken)":"[A-Za-z0-9_-]{43}"/"\1":"<43 base64url>"/g' \
    -e '/^< /s/"vaultId":"[A-Za-z0-9_-]{22}"/"vaultId":"<22 base64url>"/g' \
    -e '/^< /s/"encryptedVault":"\{\\"header\\":\{\\"fileFormatVersion\\":3,(\\.|[^"\\])*"/"encryptedVault":"<format-3 vault file>"/g' \
    -e '/^< /s/"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"/"<uuid v4>"/g' \
    -e '/^< /s/"2026-01-02T03:04:05\.000Z"/"<fixed>"/g' \
    -e '/^< /s/"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z"/"<clock time>"/g' \
    -e '/^< /s/"<fixed>"/"2026-01-02T03:04:05.000Z"/g'
}
output=$(mktemp)
trap 'rm -f "$output"' EXIT
status=0
"$1" "$2" >"$output" || status=$?
diff -u "$3" <(normalise <"$output")
if ((status != 0)); then
  echo "the example host exited with status $status" >&2
  exit 1
fi
