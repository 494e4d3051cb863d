#pragma once
// Every expansion of KeePass data goes through these two functions, which cap
// the result at 64 MiB.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "support/result.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::keepass {

inline constexpr std::size_t kMaxExpandedBytes = 67'108'864;
inline constexpr std::string_view kExpandedDataLimitMessage = "Tolvane KeePass expanded data exceeds the 64 MiB limit";

// An input/output failure: the 64 MiB overrun (kind InvalidData, the message
// above) or the gzip facility's own error.
struct KeePassIoError {
  enum class Kind { InvalidData, UnexpectedEof, Other };
  Kind kind = Kind::InvalidData;
  std::string message;
  friend bool operator==(const KeePassIoError&, const KeePassIoError&) = default;
};

// A copy of the bytes, or the overrun when there are more than 64 MiB.
Result<SecureBytes, KeePassIoError> copy_limited(std::span<const std::uint8_t> bytes);

// The gzip-decompressed bytes of the first gzip member (whatever follows its
// trailer is not read). Never inflates more than 64 MiB + 1 bytes: output
// beyond 64 MiB is the overrun; a bad header, corrupt data, a trailer mismatch
// or a truncated stream give zlib's error.
Result<SecureBytes, KeePassIoError> gunzip_limited(std::span<const std::uint8_t> bytes);

}  // namespace tolvane::keepass
