#!/usr/bin/env bash
# check_example.sh HOST SCRIPT EXPECTED: the example host sends the README's
# request script through the library and prints exactly the expected replies.
# Members drawn at random are compared by shape: a session handle or save
# token is 43 base64url characters in a reply, a vault id 22, a vault text a format-3
# vault file; each is replaced by its shape's name before the comparison, and
# a value of another shape stays as it is and fails the comparison.
set -euo pipefail
normalise() {
  sed -E \
    -e '/^< /s/"(sessionHandle|saveToken)":"[A-Za-z0-9_-]{43}"/"\1":"<43 base64url>"/g' \
    -e '/^< /s/"vaultId":"[A-Za-z0-9_-]{22}"/"vaultId":"<22 base64url>"/g' \
    -e '/^< /s/"encryptedVault":"\{\\"header\\":\{\\"fileFormatVersion\\":3,(\\.|[^"\\])*"/"encryptedVault":"<format-3 vault file>"/g'
}
diff -u "$3" <("$1" "$2" | normalise)
