#pragma once
// The credential reveal of a credential-provider request: the password or a
// one-time code of the one login item the user picked, after the item, its
// type, its match and the transport are checked again.

#include <functional>
#include <span>
#include <string_view>

#include "security/service_matching.hpp"
#include "support/errors.hpp"
#include "support/json/json_value.hpp"
#include "support/result.hpp"

namespace tolvane::security {

// The one-time code of an item: (the document's items, the item's id) to
// the one-time-code result object ({code, remainingSeconds, ...}) or its
// refusal. The caller binds the item code generator with the time it read
// before it took the session lock.
using ItemOneTimeCode = std::function<Result<JsonValue, ApiError>(std::span<const JsonValue>, std::string_view)>;

// The answer {itemId, username, password, matchedIdentifier} or, for a
// one-time code, {itemId, code, validForSeconds, matchedIdentifier}.
Result<JsonValue, ApiError> autofill_reveal(std::span<const JsonValue> items, const JsonValue& settings,
                                            std::span<const ServiceIdentifier> identifiers, std::string_view item_id,
                                            AutofillPurpose purpose, bool allow_unmatched,
                                            const ItemOneTimeCode& item_one_time_code);

}  // namespace tolvane::security
