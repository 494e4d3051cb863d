// Requests through the exported functions of the shared library.
//
//   SystemInfo/threads:1 and /threads:8
//     system.info sent, answered and freed, over and over on every thread.
//     `requests_per_second` is the rate of all threads together;
//     `vs_one_thread` is that rate over the one-thread rate of the same run.
//
//   UnknownOperation1MiB and UnknownOperation64MiB
//     an envelope of exactly 1 MiB or 64 MiB whose operation is unknown and
//     whose payload is one long base64-like string: the whole export path
//     (private copy, envelope and payload reading, dispatch, reply writing,
//     wiping and freeing of the copy, the payload and the reply). Each
//     iteration also times a bare memcpy of the same bytes into a buffer that
//     was allocated and touched beforehand; `ratio_to_memcpy` is the export time
//     over the memcpy time, summed over the run.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_support.hpp"
#include "platform/tolvane_platform.h"

namespace {

using tolvane::bench::Clock;
using tolvane::bench::seconds_since;

constexpr char kUnsupportedReply[] =
    R"({"error":{"code":"unsupported_operation","message":"The requested operation is not supported"},)"
    R"("protocolVersion":1,"requestId":"bench"})";

// Sends one request, checks the reply (equal to `expected`, or starting with it
// when `prefix_only`) and frees it.
void round_trip(const std::string& request, std::string_view expected, bool prefix_only) {
  char* reply = tolvane_native_request_json(reinterpret_cast<const std::uint8_t*>(request.data()), request.size());
  if (reply == nullptr) std::abort();
  const std::string_view text(reply);
  const bool matches = prefix_only ? text.starts_with(expected) : text == expected;
  if (!matches) std::abort();
  tolvane_native_string_free(reply);
}

std::atomic<double> g_one_thread_rate{0.0};

void BM_SystemInfo(benchmark::State& state) {
  const std::string request = R"({"protocolVersion":1,"requestId":"bench","operation":"system.info"})";
  constexpr std::string_view kReplyStart =
      R"({"protocolVersion":1,"requestId":"bench","result":{"deviceIdentityStorage":)";
  // Each thread's clock starts with its first request, once all threads have
  // passed the framework's start barrier.
  Clock::time_point start;
  bool started = false;
  for (auto _ : state) {
    if (!started) {
      start = Clock::now();
      started = true;
    }
    round_trip(request, kReplyStart, true);
  }
  // Every thread runs as many requests, and its clock stops only once the
  // last thread is done (the framework's stop barrier), so each rate is over
  // the wall time of the whole run; the counters of all threads are added up.
  const double rate = static_cast<double>(state.iterations()) / seconds_since(start);
  state.counters["requests_per_second"] = rate;
  if (state.threads() == 1) {
    g_one_thread_rate = rate;
  } else if (g_one_thread_rate > 0.0) {
    state.counters["vs_one_thread"] = rate / g_one_thread_rate;
  }
}

// An envelope of exactly `bytes` bytes with an unknown operation.
std::string unknown_operation_request(std::size_t bytes) {
  std::string text = R"({"protocolVersion":1,"requestId":"bench","operation":"bench.unknown","payload":")";
  const std::size_t closing = 2;  // `"}`
  tolvane::bench::append_base64_noise(text, bytes - closing - text.size(), 0x2545F491u);
  text += R"("})";
  return text;
}

void run_unknown_operation(benchmark::State& state, const std::string& request) {
  std::vector<char> destination(request.size(), 1);
  tolvane::bench::PairedTiming timing;
  for (auto _ : state) {
    timing.time(
        state, [&] { round_trip(request, kUnsupportedReply, false); },
        [&] {
          std::memcpy(destination.data(), request.data(), request.size());
          benchmark::ClobberMemory();
        });
  }
  benchmark::DoNotOptimize(destination.data());
  timing.report(state, "memcpy", request.size());
}

void BM_UnknownOperation1MiB(benchmark::State& state) {
  static const std::string request = unknown_operation_request(std::size_t{1} << 20);
  run_unknown_operation(state, request);
}

void BM_UnknownOperation64MiB(benchmark::State& state) {
  static const std::string request = unknown_operation_request(std::size_t{64} << 20);
  run_unknown_operation(state, request);
}

BENCHMARK(BM_SystemInfo)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_UnknownOperation1MiB)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnknownOperation64MiB)->UseManualTime()->MinTime(3.0)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
