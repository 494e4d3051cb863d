/*
 * Turns the request's clock reading into timestamp text and draws identifiers from its random
 * source; a draw that yields nothing becomes bridge_failed for the caller.
 */
#include "items/item_request.hpp"

#include <optional>
#include <utility>

#include "support/api_errors.hpp"
#include "support/random_source.hpp"

namespace tolvane::items {

std::string now_timestamp(UtcDateTime now) { return format_rfc3339_millis(now); }

Result<SecureString, ApiError> new_random_uuid(RandomSource& random) {
  std::optional<SecureString> id = draw_uuid_v4_text(random);
  if (!id) return fail(api_errors::bridge_failed);
  return std::move(*id);
}

}  // namespace tolvane::items
