#include "items/item_request.hpp"

#include "support/api_errors.hpp"
#include "support/random.hpp"

namespace tolvane::items {

std::string now_timestamp(UtcDateTime now) { return format_rfc3339_millis(now); }

Result<SecureString, ApiError> new_random_uuid(RandomSource& random) {
  UuidBytes bytes{};
  if (!random.fill(bytes)) return fail(api_errors::bridge_failed);
  return SecureString(std::string_view(format_uuid(uuid_v4_from_random(bytes))));
}

}  // namespace tolvane::items
