#pragma once
// The shape an item is stored in. The list of addresses (`urls`) and the list
// of one-time-code configurations (`totps`) are the masters; the legacy single
// members (`url` with `matchSubdomains`, `totp`) mirror their first usable
// entry, and a legacy value without a list becomes a one-entry list. And the
// tags of an item become known to the vault.

#include <string_view>

#include "core/document/vault_plaintext.hpp"
#include "items/item_request.hpp"
#include "support/errors.hpp"
#include "support/json/json_value.hpp"
#include "support/result.hpp"

namespace tolvane::items {

// Edits the item in place; invalid_item when it is not an object.
Status<ApiError> normalize_item_fields(JsonValue& item, RandomSource& random);

// Adds the item's tags to `settings.knownTags` (rewritten sorted, without
// repeats or non-texts) and gives each a `settings.tagMetadata` record when it
// has none. An item without tags changes nothing.
Status<ApiError> register_item_tags(core::TolvaneVaultPlaintext& copy, const JsonValue& item,
                                    std::string_view timestamp, RandomSource& random);

}  // namespace tolvane::items
