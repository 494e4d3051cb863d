#pragma once
// Uniform choices among n values from 32-bit random words, by rejection: a
// word at or above 4,294,967,295 - (4,294,967,295 mod n) is drawn again, so
// every remaining word maps onto each value equally often by `mod n`.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "support/secure_memory.hpp"

namespace tolvane::authenticators {

// Where the words come from. The operations use the OS source; a test hands in
// words of its own.
class RandomWords {
 public:
  virtual ~RandomWords() = default;
  // Fills `out` with words; false when the source fails.
  virtual bool draw(std::span<std::uint32_t> out) = 0;
};

// The operating system's random source, one read per call.
class OsRandomWords final : public RandomWords {
 public:
  bool draw(std::span<std::uint32_t> out) override;
};

// The words at and above this bound are drawn again (n > 0).
constexpr std::uint32_t rejection_bound(std::uint32_t n) noexcept { return UINT32_MAX - UINT32_MAX % n; }

using ChoiceList = std::vector<std::uint32_t, SecureAllocator<std::uint32_t>>;

// `count` independent uniform choices in [0, n), n > 0: one draw of `count`
// words, then one more draw for the words rejected in each round. Nothing
// when the source fails.
std::optional<ChoiceList> uniform_choices(RandomWords& source, std::size_t count, std::uint32_t n);

}  // namespace tolvane::authenticators
