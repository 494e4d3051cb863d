#!/usr/bin/env bash
# scripts/fuzz-smoke.sh [SECONDS [DIR]]: builds every libFuzzer target with clang
# and runs each for a few seconds from its committed seed corpus
# (fuzz/corpus/NAME, copied so that the run adds nothing to the tree), with its
# dictionary (fuzz/NAME.dict) when it has one, so the targets keep building and
# a shallow fault shows up in every test run. The targets run side by side, one
# per core; one input that runs past two minutes counts as a failure, so the run
# stays bounded.
# DIR is a tree configured with clang and TOLVANE_FUZZ=ON (the test run passes
# its sanitizer tree, so the targets reuse its objects); without it the targets
# get a tree of their own, build/fuzz, optimised for longer campaigns:
# build/fuzz/fuzz/<name>_fuzz CORPUS_DIR fuzz/corpus/<name> -dict=fuzz/<name>.dict -max_total_time=...
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-10}
dir=${2:-}
if [[ -z $dir ]]; then
  dir="$root/build/fuzz"
  "$root/scripts/build.sh" "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVANE_FUZZ=ON \
    -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
    -DTOLVANE_TESTS=OFF -DTOLVANE_BENCH=OFF -DTOLVANE_WINDOWS_HOST=OFF
else
  cmake --build "$dir" --target fuzz_targets
fi

work="$dir/smoke"
rm -rf "$work"
mkdir -p "$work"

# Runs one target; leaves its outcome line in NAME.outcome, and NAME.failed
# when it found something.
run_target() {
  local target=$1 name
  name=$(basename "$target")
  local seeds="$root/fuzz/corpus/${name%_fuzz}" dict="$root/fuzz/${name%_fuzz}.dict"
  if [[ ! -d $seeds ]]; then
    echo "fuzz $name: no seed corpus in $seeds" >"$work/$name.outcome"
    touch "$work/$name.failed"
    return
  fi
  mkdir -p "$work/$name"
  cp "$seeds"/* "$work/$name/"
  local options=(-max_total_time="$seconds" -timeout=120 -rss_limit_mb=4096 -artifact_prefix="$work/$name-")
  [[ -f $dict ]] && options+=(-dict="$dict")
  if "$target" "$work/$name" "${options[@]}" >"$work/$name.log" 2>&1; then
    echo "fuzz $name: $(grep -o 'Done [0-9]* runs' "$work/$name.log" || echo 'ran')" >"$work/$name.outcome"
  else
    echo "fuzz $name: FAILED (log: $work/$name.log)" >"$work/$name.outcome"
    touch "$work/$name.failed"
  fi
}

targets=("$dir"/fuzz/*_fuzz)
parallel=$(nproc)
for target in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= parallel)); do wait -n || true; done
  run_target "$target" &
done
wait

failed=0
for target in "${targets[@]}"; do
  name=$(basename "$target")
  cat "$work/$name.outcome"
  if [[ -e $work/$name.failed ]]; then
    [[ -f $work/$name.log ]] && tail -40 "$work/$name.log"
    failed=1
  fi
done
exit $failed
