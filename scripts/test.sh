#!/usr/bin/env bash
# Installs every package (setup.sh --all), checks the formatting and the layer
# order, then builds and runs every test in each configuration: the hardened
# release build, then AddressSanitizer + UndefinedBehaviorSanitizer (clang, in
# the tree that also links every fuzz target); every fuzz target run briefly;
# last, ThreadSanitizer for the tests labelled "concurrency". Each tree builds
# only what its stage runs: no benchmarks (no test runs them; see README), and
# the "concurrency" entries, which repeat cases that run under their own
# entries too, only under ThreadSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
# A test that hangs fails after this many seconds instead of holding the run.
timeout=600
stage() { echo "== $1 (${SECONDS} s in)"; }
"$root/scripts/setup.sh" --all
"$root/scripts/format-check.sh"
/usr/bin/python3 "$root/scripts/layer-check.py" "$root"

stage "release"
"$root/scripts/build.sh" "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DTOLVANE_BENCH=OFF
ctest --timeout "$timeout" --test-dir "$root/build/release" -j "$jobs" --output-on-failure -LE concurrency

stage "asan+ubsan"
# Built with clang, and with the fuzzer's coverage too, so that the fuzz targets
# are linked from the same objects as the test programs. A sanitizer report
# names files and lines, which need only line tables. Here and under
# ThreadSanitizer the libraries compile in unity batches; the release tree
# compiles each source alone.
"$root/scripts/build.sh" "$root/build/asan-fuzz" -DCMAKE_BUILD_TYPE=Debug -DTOLVANE_SANITIZE=ON -DTOLVANE_FUZZ=ON -DTOLVANE_UNITY_LIBRARY=ON \
  -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only -DCMAKE_C_FLAGS_DEBUG=-gline-tables-only \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DTOLVANE_BENCH=OFF -DTOLVANE_WINDOWS_HOST=OFF
ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --timeout "$timeout" --test-dir "$root/build/asan-fuzz" -j "$jobs" --output-on-failure -LE 'slow|realtime|windows|concurrency'

stage "fuzz targets"
"$root/scripts/fuzz-smoke.sh" 10 "$root/build/asan-fuzz"

stage "tsan"
# Only the programs whose tests carry that label are built, each from the files
# those tests are in (tests/CMakeLists.txt). Built with clang at -O1: about
# three quarters of the processor time GCC takes at -O2, and less than GCC at
# -O1 (cmake/CompilerFlags.cmake says how clang's runtime links beside the
# released-memory probe). A race report needs only line tables.
TOLVANE_BUILD_TARGETS="platform_tests native_host_tests security_tests keepass_tests url_tests" \
  "$root/scripts/build.sh" "$root/build/tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DTOLVANE_TSAN=ON -DTOLVANE_UNITY_LIBRARY=ON \
  -DTOLVANE_BENCH=OFF -DTOLVANE_WINDOWS_HOST=OFF
ctest --timeout "$timeout" --test-dir "$root/build/tsan" -j "$jobs" --output-on-failure -L concurrency --no-tests=ignore
stage "all passed"
