#pragma once
// New identifiers for an import's items, folders, addresses, fields and
// one-time-code entries, drawn from the request's random source in batches:
// one fill per batch of identifiers instead of one per identifier.

#include <array>
#include <cstddef>
#include <cstdint>

#include "support/errors.hpp"
#include "support/random_source.hpp"
#include "support/result.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::imports {

class UuidPool {
 public:
  explicit UuidPool(RandomSource& random) noexcept : random_(random) {}
  UuidPool(const UuidPool&) = delete;
  UuidPool& operator=(const UuidPool&) = delete;
  ~UuidPool() { secure_wipe(bytes_.data(), bytes_.size()); }

  // A new random version-4 identifier in lower-case hyphenated text; a
  // failing source gives internal_failure.
  Result<SecureString, ApiError> next();

 private:
  static constexpr std::size_t kBatch = 128;
  RandomSource& random_;
  std::array<std::uint8_t, kBatch * 16> bytes_{};
  std::size_t used_ = kBatch;
};

}  // namespace tolvane::imports
