#pragma once
// The listing of a vault's items: the summary entry of one item, and the
// entries of a scope (active, trash or all), narrowed by a search.

#include <optional>
#include <string_view>

#include "core/document/vault_plaintext.hpp"
#include "support/errors.hpp"
#include "support/json/json_value.hpp"
#include "support/result.hpp"

namespace tolvane::items {

// The 22-member summary of an item; null for a value that is not an object.
// The preview is filled only when asked for; otherwise it is an empty object.
JsonValue build_item_list_entry(const JsonValue& item, bool include_collection_preview);

// The entries of the items of `scope` ("all", "active" or "trash", else
// invalid_input) that match the search, in document order. `search_query` is
// the request's text as sent (neither trimmed nor lower-cased); nothing, or an
// empty text, lists the whole scope.
Result<JsonArray, ApiError> handle_item_list(const core::TolvaneVaultPlaintext& document, std::string_view scope,
                                             bool include_collection_previews,
                                             std::optional<std::string_view> search_query);

}  // namespace tolvane::items
