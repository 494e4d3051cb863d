#pragma once
// The fixed 124-byte header of a version-1 (KDB) database.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace tolvane::keepass {

inline constexpr std::size_t kKdbHeaderSize = 124;

// Cipher bits of the header's flags; every other bit is ignored.
inline constexpr std::uint32_t kKdbFlagAes = 2;
inline constexpr std::uint32_t kKdbFlagTwofish = 8;

struct KdbHeader {
  std::uint32_t signature1 = 0;
  std::uint32_t signature2 = 0;
  std::uint32_t flags = 0;
  std::uint32_t version = 0;
  std::array<std::uint8_t, 16> master_seed{};
  std::array<std::uint8_t, 16> encryption_iv{};
  std::uint32_t group_count = 0;
  std::uint32_t entry_count = 0;
  std::array<std::uint8_t, 32> content_hash{};
  std::array<std::uint8_t, 32> transform_seed{};
  std::uint32_t transform_rounds = 0;
};

// The header at the start of `file` (the signatures are the probe's to check);
// nothing when the file is shorter than the header.
std::optional<KdbHeader> read_kdb_header(std::span<const std::uint8_t> file);

}  // namespace tolvane::keepass
