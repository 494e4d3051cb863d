/*
 * Turns the operating system's random bytes into buffers, bounded numbers and UUIDs. The drawing
 * functions all go through random_fill, which wipes its output on failure, and its callers pass
 * that failure on as an empty optional. uuid_v4_from_random and format_uuid draw nothing and only
 * reshape the bytes they are given.
 */
#include "support/random.hpp"

#include <array>

#include "support/codec.hpp"
#include "support/os/os.hpp"

namespace tolvane {

bool random_fill(std::span<std::uint8_t> out) noexcept {
  if (os::system_random(out)) return true;
  secure_wipe(out.data(), out.size());
  return false;
}

std::optional<SecureBytes> random_bytes(std::size_t count) {
  SecureBytes bytes(count);
  if (!random_fill(bytes)) return std::nullopt;
  return bytes;
}

std::optional<std::uint64_t> random_below(std::uint64_t bound) {
  if (bound == 0) return std::nullopt;
  // Values at or above the largest multiple of `bound` are redrawn, so every
  // residue is equally likely.
  const std::uint64_t limit = UINT64_MAX - (UINT64_MAX % bound + 1) % bound;
  for (;;) {
    std::uint64_t draw = 0;
    if (!random_fill({reinterpret_cast<std::uint8_t*>(&draw), sizeof draw})) return std::nullopt;
    // For bound 10, limit is UINT64_MAX - 6, so the six highest values are redrawn; for a power of
    // two none are.
    if (draw <= limit) return draw % bound;
  }
}

std::optional<UuidBytes> random_uuid_v4_bytes() {
  UuidBytes b{};
  if (!random_fill(b)) return std::nullopt;
  return uuid_v4_from_random(b);
}

UuidBytes uuid_v4_from_random(UuidBytes b) noexcept {
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return b;
}

std::optional<std::string> random_uuid_v4() {
  const auto bytes = random_uuid_v4_bytes();
  if (!bytes) return std::nullopt;
  return format_uuid(*bytes);
}

std::string format_uuid(const UuidBytes& uuid) {
  std::string out = hex_encode(uuid);
  // Back to front, so an inserted hyphen does not shift the offsets still to come.
  for (std::size_t at : {20U, 16U, 12U, 8U}) out.insert(at, 1, '-');
  return out;
}

}  // namespace tolvane
