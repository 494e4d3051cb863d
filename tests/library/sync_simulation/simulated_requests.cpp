#include "simulated_requests.hpp"

#include <algorithm>
#include <cstring>

namespace tolvane::sync_simulation {
namespace {

// The simulated household's first moment (2026-01-02T03:04:05Z): the
// vault every device joins is made here, each run starts a day later.
constexpr std::int64_t kSetupMs = 1'767'323'045'000;
constexpr std::int64_t kRunStartMs = kSetupMs + 86'400'000;
constexpr std::int64_t kStepMs = 1'000;

// FNV-1a: a seed from a run's name that every build computes alike.
std::uint64_t seed_of(std::string_view name) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : name) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

}  // namespace

SimulatedRequests::SimulatedRequests() : clock_ms_(kSetupMs) {
  source_.engine.seed(seed_of("setup"));
  platform::install_request_hooks(this);
}

SimulatedRequests::~SimulatedRequests() { platform::install_request_hooks(nullptr); }

void SimulatedRequests::start_run(std::string_view name) {
  source_.engine.seed(seed_of(name));
  clock_ms_ = kRunStartMs;
}

UtcDateTime SimulatedRequests::now() noexcept {
  clock_ms_ += kStepMs;
  return UtcDateTime{clock_ms_};
}

bool SimulatedRequests::Source::fill(std::span<std::uint8_t> out) noexcept {
  for (std::size_t at = 0; at < out.size(); at += sizeof(std::uint64_t)) {
    const std::uint64_t word = engine();
    std::memcpy(out.data() + at, &word, std::min(sizeof word, out.size() - at));
  }
  return true;
}

}  // namespace tolvane::sync_simulation
