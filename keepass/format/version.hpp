#pragma once
// The 12-byte signature at the start of every KeePass file.

#include <cstdint>
#include <span>
#include <string>

#include "support/result.hpp"

namespace tolvane::keepass {

inline constexpr std::uint32_t kKeePassSignature1 = 0x9AA2D903;
inline constexpr std::uint32_t kKdb1Signature2 = 0xB54BFB65;
inline constexpr std::uint32_t kKdbx2Signature2 = 0xB54BFB66;
inline constexpr std::uint32_t kKdbxSignature2 = 0xB54BFB67;

struct KeePassVersion {
  enum class Kind { Kdb1, Kdbx2, Kdbx3, Kdbx4 };
  Kind kind = Kind::Kdbx4;
  std::uint16_t minor = 0;  // the 16-bit number at offset 8
  friend bool operator==(const KeePassVersion&, const KeePassVersion&) = default;
};

struct KeePassVersionError {
  enum class Kind { TooShort, InvalidIdentifier, InvalidVersion };
  Kind kind = Kind::TooShort;
  std::uint32_t signature2 = 0;  // InvalidVersion: as read
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  friend bool operator==(const KeePassVersionError&, const KeePassVersionError&) = default;
};

// Reads only the first 12 bytes.
Result<KeePassVersion, KeePassVersionError> probe_keepass_version(std::span<const std::uint8_t> bytes);

std::string format_keepass_version_error(const KeePassVersionError& error);

}  // namespace tolvane::keepass
