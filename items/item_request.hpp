#pragma once
// What an item service takes from its request besides the document and the
// payload: the request's one clock reading and the source of the new
// identifiers it draws. Every time a request writes comes from that one
// reading, and tests fix both.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "support/errors.hpp"
#include "support/result.hpp"
#include "support/secure_memory.hpp"
#include "support/time.hpp"

namespace tolvane::items {

// A source of random bytes for identifiers.
class RandomSource {
 public:
  // Fills `out`; false when the source failed.
  virtual bool fill(std::span<std::uint8_t> out) noexcept = 0;

 protected:
  ~RandomSource() = default;
};

// The operating system's random source.
RandomSource& system_random_source() noexcept;

struct ItemRequest {
  UtcDateTime now;
  RandomSource& random;
};

// The request's timestamp text: "YYYY-MM-DDTHH:MM:SS.mmmZ", always three
// fraction digits.
std::string now_timestamp(UtcDateTime now);

// A new random version-4 identifier: 36 lower-case hexadecimal digits and
// hyphens. A failing source gives internal_failure.
Result<SecureString, ApiError> new_random_uuid(RandomSource& random);

}  // namespace tolvane::items
