#pragma once
// The last steps of the operations that write one whole item (create, update,
// restoreVersion): the item goes into the working copy, its tags are
// registered, the copy is sealed, and the item's list entry is the result.

#include <cstddef>
#include <string_view>

#include "items/item_services.hpp"

namespace tolvane::items {

// Puts `item` at `position` of the copy's items (replacing what stands
// there), or at the end when `position` is the number of items.
Result<ItemWrite, ApiError> store_item(core::TolvaneVaultPlaintext copy, std::size_t position, JsonValue item,
                                       std::string_view timestamp, RandomSource& random);

}  // namespace tolvane::items
