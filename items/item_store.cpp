/*
 * Places the item and registers its tags before sealing, so the seal covers both changes; a
 * failure on the way drops the working copy.
 */
#include "items/item_store.hpp"

#include "items/item_access.hpp"
#include "items/item_normalize.hpp"

namespace tolvane::items {

Result<ItemWrite, ApiError> store_item(core::TolvaneVaultPlaintext copy, std::size_t position, JsonValue item,
                                       std::string_view timestamp, RandomSource& random) {
  if (position == copy.items.size()) {
    copy.items.push_back(std::move(item));
  } else {
    copy.items[position] = std::move(item);
  }
  const JsonValue& stored = copy.items[position];
  if (auto registered = register_item_tags(copy, stored, timestamp, random); !registered) {
    return fail(registered.error());
  }
  if (auto sealed = seal_working_copy(copy, timestamp); !sealed) return fail(sealed.error());
  // Built before the return moves the copy away, because `stored` refers to an element of
  // copy.items.
  JsonValue entry = build_item_list_entry(stored, false);
  return ItemWrite{std::move(copy), std::move(entry)};
}

}  // namespace tolvane::items
