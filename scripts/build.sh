#!/usr/bin/env bash
# scripts/build.sh DIR [cmake options...]: configures (once) and builds into DIR;
# everything, or only the targets named in TOLVANE_BUILD_TARGETS.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
# shellcheck disable=SC2086 # the target list splits at spaces
cmake --build "$dir" ${TOLVANE_BUILD_TARGETS:+--target $TOLVANE_BUILD_TARGETS}
