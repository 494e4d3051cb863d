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
std::optional<std::string> random_uuid_v4();

// Any UUID's 16 bytes as lower-case hyphenated text.
std::string format_uuid(const UuidBytes& uuid);

// Unsigned 32-bit numbers from the OS source, four bytes each read
// little-endian, all of `out` in one read; false when the source fails (and
// `out` is then zeroed).
[[nodiscard]] bool random_fill_u32(std::span<std::uint32_t> out) noexcept;
// One such number; nothing when the source fails.
std::optional<std::uint32_t> next_os_random_u32() noexcept;

}  // namespace tolvane
