#pragma once
// Every expansion of KeePass data goes through these two functions, which cap
// the result at 64 MiB.

#include <cstddef>
#include <cstdint>
#include <optional>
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

// The expansion of a payload that arrives in pieces: gunzip (the first gzip
// member; what follows its trailer is ignored) or a plain copy, into one
// buffer of at most 64 MiB. Never produces more than 64 MiB + 1 bytes: the
// first failure stops the work, and the pieces after it are ignored.
class LimitedExpander {
 public:
  enum class Mode { Gunzip, Copy };
  // `size_hint` sizes the first reservation (clamped to the limit).
  LimitedExpander(Mode mode, std::size_t size_hint);
  ~LimitedExpander();
  LimitedExpander(const LimitedExpander&) = delete;
  LimitedExpander& operator=(const LimitedExpander&) = delete;

  void write(std::span<const std::uint8_t> piece);
  // True once a failure is known.
  bool failed() const noexcept { return failure_.has_value(); }
  // The end of the input: the expanded bytes, or the first failure (a gzip
  // stream without its end is unexpected end of file).
  Result<SecureBytes, KeePassIoError> finish();

 private:
  void grow();
  void inflate_piece(std::span<const std::uint8_t> piece);

  Mode mode_;
  struct Zlib;
  Zlib* zlib_ = nullptr;
  SecureBytes out_;
  std::size_t produced_ = 0;
  bool ended_ = false;  // the gzip member is complete
  std::optional<KeePassIoError> failure_;
};

// A copy of the bytes, or the overrun when there are more than 64 MiB.
Result<SecureBytes, KeePassIoError> copy_limited(std::span<const std::uint8_t> bytes);

// The gzip-decompressed bytes of the first gzip member (whatever follows its
// trailer is not read). Never inflates more than 64 MiB + 1 bytes: output
// beyond 64 MiB is the overrun; a bad header, corrupt data, a trailer mismatch
// or a truncated stream give zlib's error.
Result<SecureBytes, KeePassIoError> gunzip_limited(std::span<const std::uint8_t> bytes);

}  // namespace tolvane::keepass
