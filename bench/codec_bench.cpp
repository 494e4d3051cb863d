// Codec throughput on a 64 MiB buffer. Besides MB/s, each benchmark reports
// `memcpy_ratio`: its time per pass divided by the time of one memcpy of the
// same input measured in this run, so results compare across machines.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_support.hpp"
#include "support/codec.hpp"

namespace tolvane {
namespace {

constexpr std::size_t kInputBytes = std::size_t{64} << 20;

const std::vector<std::uint8_t>& input() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::vector<std::uint8_t> b(kInputBytes);
    std::uint32_t state = 0x9E3779B9u;
    for (auto& byte : b) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      byte = static_cast<std::uint8_t>(state);
    }
    return b;
  }();
  return bytes;
}

// Seconds for one memcpy of `size` bytes: the best of several passes into a
// buffer that was touched before, so page faults are not counted.
double memcpy_seconds(std::size_t size) {
  const std::vector<std::uint8_t>& source = input();
  std::vector<std::uint8_t> target(size, 1);
  double best = 1e9;
  for (int pass = 0; pass < 8; ++pass) {
    const auto start = std::chrono::steady_clock::now();
    std::memcpy(target.data(), source.data(), size);
    benchmark::ClobberMemory();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    best = std::min(best, elapsed.count());
  }
  benchmark::DoNotOptimize(target.data());
  return best;
}

double memcpy_baseline() {
  static const double seconds = memcpy_seconds(kInputBytes);
  return seconds;
}

// Times `pass` per iteration and reports throughput over `bytes` (the size of
// the pass's input) plus the ratio to memcpy of the 64 MiB buffer.
template <class Pass>
void run(benchmark::State& state, std::size_t bytes, Pass pass) {
  const double baseline = memcpy_baseline();
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    pass();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(elapsed.count());
    total += elapsed.count();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
  state.counters["memcpy_ratio"] = total / static_cast<double>(state.iterations()) / baseline;
}

void BM_Memcpy(benchmark::State& state) {
  std::vector<std::uint8_t> target(kInputBytes, 1);
  run(state, kInputBytes, [&] {
    std::memcpy(target.data(), input().data(), kInputBytes);
    benchmark::ClobberMemory();
  });
}

void BM_Base64Encode(benchmark::State& state) {
  run(state, kInputBytes, [] { benchmark::DoNotOptimize(base64_encode(input())); });
}

void BM_Base64Decode(benchmark::State& state) {
  const std::string text = base64_encode(input());
  run(state, kInputBytes, [&] { benchmark::DoNotOptimize(base64_decode(text)); });
}

void BM_Base64UrlEncode(benchmark::State& state) {
  run(state, kInputBytes, [] { benchmark::DoNotOptimize(base64url_encode(input())); });
}

void BM_Base64UrlDecode(benchmark::State& state) {
  const std::string text = base64url_encode(input());
  run(state, kInputBytes, [&] { benchmark::DoNotOptimize(base64url_decode(text)); });
}

void BM_HexEncode(benchmark::State& state) {
  run(state, kInputBytes, [] { benchmark::DoNotOptimize(hex_encode(input())); });
}

void BM_HexDecode(benchmark::State& state) {
  const std::string text = hex_encode(input());
  run(state, kInputBytes, [&] { benchmark::DoNotOptimize(hex_decode(text)); });
}

// Throughput is counted in decoded bytes for the decoders, so every line
// measures the same 64 MiB of data.
BENCHMARK(BM_Memcpy)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64Encode)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64Decode)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64UrlEncode)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64UrlDecode)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HexEncode)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HexDecode)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tolvane

// Large blocks would otherwise be mapped fresh for every pass, and the page
// faults of a new 64 MiB output would outweigh the codec itself.
int main(int argc, char** argv) { return tolvane::bench::run_benchmarks(argc, argv); }
