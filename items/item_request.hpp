#pragma once
// What the item services make of their request's context: the timestamp text
// of its one clock reading and new identifiers drawn from its random source.

#include <string>

#include "support/errors.hpp"
#include "support/result.hpp"
#include "support/secure_memory.hpp"
#include "support/service_context.hpp"

namespace tolvane::items {

// The request's timestamp text: "YYYY-MM-DDTHH:MM:SS.mmmZ", always three
// fraction digits.
std::string now_timestamp(UtcDateTime now);

// A new random version-4 identifier: 36 lower-case hexadecimal digits and
// hyphens. A failing source gives internal_failure.
Result<SecureString, ApiError> new_random_uuid(RandomSource& random);

}  // namespace tolvane::items
