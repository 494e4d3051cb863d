#!/usr/bin/env bash
# check_library.sh [--sanitized] LIB [PROGRAM...]: the shared library exports
# exactly the three C entry points; it and every program carry the hardening
# of a release build: position-independent code (no text relocations; programs
# are PIE), full RELRO, a non-executable stack, the stack protector and
# fortified libc calls (the sanitizer builds leave fortification out, as the
# sanitizers replace those calls). The request hooks the tests install are in
# the library but not among its exports; that it answers as before with none
# installed is the example requests check (check_example.sh).
set -euo pipefail
fortified=1
if [[ $1 == --sanitized ]]; then fortified=0; shift; fi
lib=$1
shift
fail=0

exports=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TDBRVW]$/ {print $3}' | sort)
expected=$(printf '%s\n' tolvane_native_protocol_version tolvane_native_request_json tolvane_native_string_free | sort)
if [[ "$exports" != "$expected" ]]; then
  echo "exported symbols differ from the three entry points:"; echo "$exports"; fail=1
fi

check_hardening() {
  local file=$1 name
  name=$(basename "$file")
  readelf -hW "$file" | grep -q 'Type:.*DYN' || { echo "$name: not position-independent"; fail=1; }
  if readelf -dW "$file" | grep -q 'TEXTREL'; then echo "$name: text relocations"; fail=1; fi
  readelf -lW "$file" | grep -q 'GNU_RELRO' || { echo "$name: no RELRO segment"; fail=1; }
  readelf -dW "$file" | grep -q 'BIND_NOW\|Flags:.*NOW' || { echo "$name: not linked with -z now"; fail=1; }
  if readelf -lW "$file" | grep 'GNU_STACK' | grep -q 'RWE'; then echo "$name: executable stack"; fail=1; fi
  local imports
  imports=$(nm -D --undefined-only "$file" | awk '{print $NF}')
  grep -q '^__stack_chk_fail' <<<"$imports" || { echo "$name: no stack protector"; fail=1; }
  if ((fortified)); then
    grep -q '^__[a-z0-9_]*_chk@' <<<"$(grep -v '^__stack_chk_fail' <<<"$imports")" ||
      { echo "$name: no fortified libc call"; fail=1; }
  fi
}

for file in "$lib" "$@"; do check_hardening "$file"; done
exit $fail
