#!/usr/bin/env bash
# Installs what building the example needs, builds the library and the example
# host (in a tree of their own, without the tests, benchmarks or Windows host)
# and runs the example request script. Exits non-zero when a request does not
# get what the script says: a refusal it does not mark, or a marked refusal
# that does not happen.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
TOLVANE_BUILD_TARGETS="tolvane_example_host" "$root/scripts/build.sh" "$root/build/example" -DCMAKE_BUILD_TYPE=Release \
  -DTOLVANE_TESTS=OFF -DTOLVANE_BENCH=OFF -DTOLVANE_WINDOWS_HOST=OFF
exec "$root/build/example/tools/tolvane_example_host" "$root/examples/requests.jsonl"
