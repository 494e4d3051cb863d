#pragma once
// The library's clock and random bytes for the simulation's requests, drawn
// from the run: a run's record ids, session handles, save tokens, salts and
// nonces, and every time it writes, come out the same each time it runs, so
// that a seed repeats exactly. Installed through the library's per-thread
// request hooks for tests; the shipped library is unchanged.

#include <cstdint>
#include <random>
#include <span>
#include <string_view>

#include "platform/request_hooks.hpp"

namespace tolvane::sync_simulation {

class SimulatedRequests final : public platform::RequestHooks {
 public:
  // Installed for the calling thread while it lives.
  SimulatedRequests();
  ~SimulatedRequests() override;
  SimulatedRequests(const SimulatedRequests&) = delete;
  SimulatedRequests& operator=(const SimulatedRequests&) = delete;

  // A run starts: its random bytes come from its name, and its clock from
  // a fixed moment, whatever ran before it.
  void start_run(std::string_view name);

  // One second passes per request: every request of a run has a moment of
  // its own, far inside any retention or purge period a run sets.
  UtcDateTime now() noexcept override;
  RandomSource& random() noexcept override { return source_; }

 private:
  class Source final : public RandomSource {
   public:
    bool fill(std::span<std::uint8_t> out) noexcept override;
    std::mt19937_64 engine;
  };
  Source source_;
  std::int64_t clock_ms_ = 0;
};

}  // namespace tolvane::sync_simulation
