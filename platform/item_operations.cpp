// The operations on vault items.
#include <variant>

#include "platform/error_catalogue.hpp"
#include "platform/operation_handlers.hpp"

namespace tolvane::platform {

// `item.list`: previews and search results show item contents, so they need
// the explicit reveal authorization. Runs before the session is looked up.
Status<ApiError> check_item_list_reveal(const PayloadRecord& payload) {
  const auto* list = std::get_if<ItemListPayload>(&payload);
  if (list == nullptr || list->reveal) return ok_value;
  const bool searching = list->searchQuery && !list->searchQuery->empty();
  if (list->includeCollectionPreviews || searching) return fail(api_errors::previews_need_authorization);
  return ok_value;
}

}  // namespace tolvane::platform
