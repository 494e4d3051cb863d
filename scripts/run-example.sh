#!/usr/bin/env bash
# Sets everything up, builds the library and runs the example request script.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build/release" -DCMAKE_BUILD_TYPE=Release
"$root/build/release/tools/tolvane_example_host" "$root/examples/requests.jsonl"
