/*
 * Cuts identifiers from a buffer of random bytes, refilled once its 128 slots are used; a failed
 * fill leaves used_ unchanged, so the next call tries again.
 */
#include "import/uuid_pool.hpp"

#include <algorithm>
#include <string_view>

#include "support/api_errors.hpp"
#include "support/random.hpp"

namespace tolvane::imports {

Result<SecureString, ApiError> UuidPool::next() {
  if (used_ == kBatch) {
    if (!random_.fill(bytes_)) return fail(api_errors::bridge_failed);
    used_ = 0;
  }
  UuidBytes raw{};
  std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(used_ * 16), 16, raw.begin());
  ++used_;
  return SecureString(std::string_view(format_uuid(uuid_v4_from_random(raw))));
}

}  // namespace tolvane::imports
