#pragma once
// Randomness from the operating system's random source. Every key, nonce,
// identifier, handle, token and generated secret comes from here.

#include <array>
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

using UuidBytes = std::array<std::uint8_t, 16>;

// A random version-4 UUID: its 16 bytes, or its lower-case hyphenated text
// ("xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx"); nothing if the source fails.
std::optional<UuidBytes> random_uuid_v4_bytes();
// 16 random bytes as a version-4 UUID: the version and variant bits set.
UuidBytes uuid_v4_from_random(UuidBytes random) noexcept;
std::optional<std::string> random_uuid_v4();

// Any UUID's 16 bytes as lower-case hyphenated text.
std::string format_uuid(const UuidBytes& uuid);

}  // namespace tolvane
