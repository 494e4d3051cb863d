#pragma once
// Which other active items already use a candidate password.

#include <optional>
#include <string_view>

#include "core/document/vault_plaintext.hpp"
#include "support/errors.hpp"
#include "support/json/json_value.hpp"
#include "support/result.hpp"

namespace tolvane::security {

// The candidate's length limit in UTF-16 code units.
inline constexpr std::size_t kMaxReuseCandidateUnits = 1'048'576;

// The active items (no deletedAt member at all) other than `current_item_id`
// whose password text equals `password` byte for byte, in document order,
// each as {itemId, itemName}; an item without an id or name text is not
// listed. The candidate must hold 1 to 1,048,576 UTF-16 code units and is
// taken as it is (no trimming). Passwords are compared through their SHA-256
// digests, computed where they lie and held in zeroing storage.
Result<JsonArray, ApiError> check_password_reuse(const core::TolvaneVaultPlaintext& document, std::string_view password,
                                                 std::optional<std::string_view> current_item_id);

}  // namespace tolvane::security
