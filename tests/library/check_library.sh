#!/usr/bin/env bash
# check_library.sh LIB: the shared library exports exactly the three C entry
# points and carries the hardening flags (full RELRO, non-executable stack).
set -euo pipefail
lib=$1
fail=0

exports=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TDBRVW]$/ {print $3}' | sort)
expected=$(printf '%s\n' tolvane_native_protocol_version tolvane_native_request_json tolvane_native_string_free | sort)
if [[ "$exports" != "$expected" ]]; then
  echo "exported symbols differ from the three entry points:"; echo "$exports"; fail=1
fi

readelf -lW "$lib" | grep -q 'GNU_RELRO' || { echo "no RELRO segment"; fail=1; }
readelf -dW "$lib" | grep -q 'BIND_NOW\|Flags:.*NOW' || { echo "not linked with -z now"; fail=1; }
if readelf -lW "$lib" | grep 'GNU_STACK' | grep -q 'RWE'; then echo "executable stack"; fail=1; fi
exit $fail
