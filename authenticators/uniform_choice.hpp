#pragma once
// Uniform choices among n values from 32-bit random words, by rejection: a
// word at or above 4,294,967,295 - (4,294,967,295 mod n) is drawn again, so
// every remaining word maps onto each value equally often by `mod n`.

#include <cstdint>
#include <optional>
#include <vector>

#include "support/random_source.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::authenticators {

// The words at and above this bound are drawn again (n > 0).
constexpr std::uint32_t rejection_bound(std::uint32_t n) noexcept { return UINT32_MAX - UINT32_MAX % n; }

using ChoiceList = std::vector<std::uint32_t, SecureAllocator<std::uint32_t>>;

// `count` independent uniform choices in [0, n), n > 0: one fill of `count`
// words, then one more fill for the words rejected in each round. Nothing
// when the source fails.
std::optional<ChoiceList> uniform_choices(RandomSource& source, std::size_t count, std::uint32_t n);

}  // namespace tolvane::authenticators
