#!/usr/bin/env bash
# Sets everything up, builds the library and the example host (nothing else of
# the release tree) and runs the example request script.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
TOLVANE_BUILD_TARGETS="tolvane_example_host" "$root/scripts/build.sh" "$root/build/release" -DCMAKE_BUILD_TYPE=Release
"$root/build/release/tools/tolvane_example_host" "$root/examples/requests.jsonl"
