#!/usr/bin/env bash
# scripts/fuzz-smoke.sh [SECONDS]: builds every libFuzzer target with clang and
# runs each for a few seconds from its committed seed corpus (fuzz/corpus/NAME,
# copied so that the run adds nothing to the tree), so the targets keep
# building and a shallow fault shows up in every test run; one input that runs
# past two minutes counts as a failure, so the run stays bounded. Longer campaigns:
# build/fuzz/fuzz/<name>_fuzz CORPUS_DIR fuzz/corpus/<name> -max_total_time=...
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-10}
dir="$root/build/fuzz"
"$root/scripts/build.sh" "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVANE_FUZZ=ON \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DTOLVANE_TESTS=OFF -DTOLVANE_BENCH=OFF -DTOLVANE_WINDOWS_HOST=OFF

work="$dir/smoke"
rm -rf "$work"
mkdir -p "$work"
failed=0
for target in "$dir"/fuzz/*_fuzz; do
  name=$(basename "$target")
  mkdir -p "$work/$name"
  seeds="$root/fuzz/corpus/${name%_fuzz}"
  if [[ ! -d $seeds ]]; then
    echo "fuzz $name: no seed corpus in $seeds"
    failed=1
    continue
  fi
  cp "$seeds"/* "$work/$name/"
  if "$target" "$work/$name" -max_total_time="$seconds" -timeout=120 -rss_limit_mb=4096 \
      -artifact_prefix="$work/$name-" >"$work/$name.log" 2>&1; then
    echo "fuzz $name: $(grep -o 'Done [0-9]* runs' "$work/$name.log" || echo 'ran')"
  else
    echo "fuzz $name: FAILED (log: $work/$name.log)"
    tail -40 "$work/$name.log"
    failed=1
  fi
done
exit $failed
