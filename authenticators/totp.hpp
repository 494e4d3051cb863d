#pragma once
// Time-based one-time codes (RFC 6238 with the dynamic truncation of RFC 4226)
// from a configuration object, either given directly or found in a vault item.
//
// The time T is passed in: the caller reads the clock (current_unix_seconds)
// once, before it takes any lock, or takes T from the request. T is used as an
// unsigned 64-bit number throughout, so every value gives a code.

#include <cstdint>
#include <optional>
#include <string_view>

#include "support/errors.hpp"
#include "support/json/json_value.hpp"
#include "support/result.hpp"

namespace tolvane::authenticators {

// T for a request: the time it carries, without reading the clock, else the
// clock's current_unix_seconds; nothing when the clock reads before 1970 (a
// fault of the request). Called before any lock is taken.
std::optional<std::uint64_t> totp_time(std::optional<std::uint64_t> requested) noexcept;

// The code object {code, generatedAtUnixSeconds, label, period,
// remainingSeconds, totpId} for `config` (any JSON value) at T, or an
// invalid_totp error: not an object, then the secret, then digits and period,
// then the algorithm.
Result<JsonValue, ApiError> generate_totp_code(const JsonValue& config, std::uint64_t at_unix_seconds);

// The code of a configuration of the first item whose `id` text is `item_id`
// (item_not_found when there is none or it is in the trash), with `itemId`
// added: the element of its `totps` whose `id` text is `totp_id`, or without
// one the first element of `totps`, else its legacy `totp` member
// (totp_not_found when there is no such configuration).
Result<JsonValue, ApiError> generate_item_totp(const JsonArray& items, std::string_view item_id,
                                               std::optional<std::string_view> totp_id, std::uint64_t at_unix_seconds);

}  // namespace tolvane::authenticators
