#!/usr/bin/env bash
# check_example.sh HOST SCRIPT EXPECTED: the example host sends the README's
# request script through the library and prints exactly the expected replies.
set -euo pipefail
diff -u "$3" <("$1" "$2")
