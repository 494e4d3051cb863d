// Latency of one message through the native host: the browser's side (start
// the host, write the frame, read the reply frame) against a local echo server
// on the Linux stand-in socket. Each host benchmark reports `direct_ratio`: its
// time per round trip divided by the time of the same exchange made directly
// over the socket (os::pipe_exchange) in this run, so results compare across
// machines. What the ratio shows is mostly the cost of starting a process.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include "bridge_server.hpp"
#include "child_process.hpp"
#include "native_host/native_host.hpp"
#include "support/os/pipe_client.hpp"

namespace tolvane {
namespace {

using native_host::kExtensionBridgePipe;
using native_host::testing::BridgeServer;
using native_host::testing::Reply;
using native_host::testing::TempDir;
using Clock = std::chrono::steady_clock;

// One echo server for the whole run, in a private runtime directory.
struct EchoServer {
  TempDir dir;
  std::unique_ptr<BridgeServer> server;
  EchoServer() {
    ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    server =
        std::make_unique<BridgeServer>(*os::pipe_socket_path(kExtensionBridgePipe), Reply::Echo,
                                       native_host::testing::ServerTiming{}, native_host::testing::RequestLog::Dropped);
  }
};

EchoServer& echo_server() {
  static EchoServer server;
  return server;
}

std::vector<std::uint8_t> payload(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 167 + 3);
  return bytes;
}

double direct_seconds_once(const std::vector<std::uint8_t>& request) {
  const auto start = Clock::now();
  const auto reply = os::pipe_exchange(kExtensionBridgePipe, request);
  const std::chrono::duration<double> elapsed = Clock::now() - start;
  if (!reply.ok() || reply.value().size() != request.size()) std::abort();
  return elapsed.count();
}

// Mean of direct exchanges of `size` bytes over at least half a second, so a
// short stall of the machine weighs no more here than in the benchmarks;
// measured once per size.
double direct_baseline(std::size_t size) {
  static std::map<std::size_t, double> measured;
  if (auto found = measured.find(size); found != measured.end()) return found->second;
  echo_server();
  const auto request = payload(size);
  constexpr int kWarmUp = 10;
  constexpr int kMinPasses = 50;
  constexpr double kMinSeconds = 0.5;
  for (int pass = 0; pass < kWarmUp; ++pass) direct_seconds_once(request);
  double total = 0;
  int passes = 0;
  while (passes < kMinPasses || total < kMinSeconds) {
    total += direct_seconds_once(request);
    ++passes;
  }
  return measured[size] = total / passes;
}

void BM_DirectExchange(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const double baseline = direct_baseline(size);
  const auto request = payload(size);
  double total = 0;
  for (auto _ : state) {
    const double seconds = direct_seconds_once(request);
    state.SetIterationTime(seconds);
    total += seconds;
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(2 * size));
  state.counters["direct_ratio"] = total / static_cast<double>(state.iterations()) / baseline;
}

void BM_ThroughHost(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const double baseline = direct_baseline(size);
  const auto request = payload(size);
  const auto input = native_host::testing::frame(request);
  const native_host::testing::Environment environment{{"XDG_RUNTIME_DIR", echo_server().dir.path()}};
  double total = 0;
  for (auto _ : state) {
    const auto run =
        native_host::testing::run_program({TOLVANE_NATIVE_HOST_PROGRAM}, input, environment, std::chrono::seconds(30));
    if (run.output.size() != size + 4) state.SkipWithError("no echo from the host");
    const double seconds = std::chrono::duration<double>(run.elapsed).count();
    state.SetIterationTime(seconds);
    total += seconds;
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(2 * size));
  state.counters["direct_ratio"] = total / static_cast<double>(state.iterations()) / baseline;
}

BENCHMARK(BM_DirectExchange)->Arg(1024)->Arg(1 << 20)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ThroughHost)->Arg(1024)->Arg(1 << 20)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tolvane

BENCHMARK_MAIN();
