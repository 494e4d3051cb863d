#pragma once
// Randomness from the operating system's random source. Every key, nonce,
// identifier, handle, token and generated secret comes from here.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "support/secure_memory.hpp"

namespace tolvane {

// Fills `out`; false when the OS source fails (nothing partial is kept).
[[nodiscard]] bool random_fill(std::span<std::uint8_t> out) noexcept;
std::optional<SecureBytes> random_bytes(std::size_t count);

// A uniform choice in [0, bound) by rejection sampling; bound > 0.
std::optional<std::uint64_t> random_below(std::uint64_t bound);

// A random version-4 UUID in lower-case hyphenated form.
std::optional<std::string> random_uuid_v4();

}  // namespace tolvane
