// The operations on vault items.
#include "platform/error_catalogue.hpp"
#include "platform/operation_handlers.hpp"

namespace tolvane::platform {

// `item.list`: previews and search results show item contents, so they need
// the explicit reveal authorization. Runs before the session is looked up.
Status<ApiError> check_item_list_reveal(const ItemListPayload& list) {
  if (list.reveal) return ok_value;
  const bool searching = list.searchQuery && !list.searchQuery->empty();
  if (list.includeCollectionPreviews || searching) return fail(api_errors::previews_need_authorization);
  return ok_value;
}

}  // namespace tolvane::platform
