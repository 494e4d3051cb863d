#pragma once
// What every item service shares: finding an item, the rule for lists of item
// identifiers, the trash test, recording history, and sealing a changed
// working copy of the document.

#include <cstddef>
#include <span>
#include <string_view>
#include <unordered_set>

#include "core/document/item_history.hpp"
#include "core/document/vault_plaintext.hpp"
#include "items/item_request.hpp"
#include "support/errors.hpp"
#include "support/json/json_value.hpp"
#include "support/result.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::items {

// The item's `id` when the value is an object with a text `id`.
const SecureString* item_id(const JsonValue& item) noexcept;

// The position of the first item, in document order, whose `id` is a text
// equal byte for byte to `id`; item_not_found when there is none.
Result<std::size_t, ApiError> find_item(const JsonArray& items, std::string_view id);

// In the trash: an object with a `deletedAt` member, whatever it holds.
bool is_in_trash(const JsonValue& item) noexcept;

// The requested identifiers as a set (views into `ids`): 1 to 100,000 of
// them, none empty (blanks are not empty), else invalid_input. Repeats count
// once.
inline constexpr std::size_t kMaxItemIds = 100'000;
using ItemIdSet = std::unordered_set<std::string_view>;
Result<ItemIdSet, ApiError> read_item_id_list(std::span<const SecureString> ids);
// Whether the item's `id` is in the set.
bool is_requested(const ItemIdSet& ids, const JsonValue& item) noexcept;

// The item's history extended by the entry recording its present state
// (core::extend_item_history): invalid_item for a `history` that is not a
// list, internal_failure for a failed draw.
Result<JsonArray, ApiError> extend_item_history(JsonObject& item, std::string_view reason, std::string_view captured_at,
                                                RandomSource& random);

// Appends to the item's own history the entry recording its present state;
// called on the working copy before the item is edited.
Status<ApiError> record_item_history(JsonObject& item, std::string_view reason, std::string_view captured_at,
                                     RandomSource& random);

// The end of every change: the working copy's `updatedAt` stamped, then the
// whole copy validated; a failure is `refusal` (invalid_item by default).
Status<ApiError> seal_working_copy(core::TolvaneVaultPlaintext& copy, std::string_view timestamp,
                                   const ApiError& refusal);
Status<ApiError> seal_working_copy(core::TolvaneVaultPlaintext& copy, std::string_view timestamp);

// Removes from `items` every item `remove` picks, keeping the others' order;
// answers the removed items' `id` texts in document order.
template <class Pick>
JsonArray remove_items(JsonArray& items, Pick&& remove) {
  JsonArray removed;
  std::size_t kept = 0;
  for (JsonValue& item : items) {
    if (remove(item)) {
      const SecureString* id = item_id(item);
      removed.push_back(id ? JsonValue(id->clone()) : JsonValue(nullptr));
      continue;
    }
    if (&items[kept] != &item) items[kept] = std::move(item);
    ++kept;
  }
  items.resize(kept);
  return removed;
}

}  // namespace tolvane::items
