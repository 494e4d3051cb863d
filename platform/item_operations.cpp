// The operations on vault items: each hands the session's document and the
// payload's values to its item service, commits the document the service
// built and answers what the service made.
#include <optional>
#include <string_view>
#include <utility>

#include "items/item_services.hpp"
#include "platform/commit_answer.hpp"
#include "platform/error_catalogue.hpp"
#include "platform/operation_handlers.hpp"

namespace tolvane::platform {

namespace {

// The result comes by value so that its document and entry can be moved out. An error is returned
// before commit_and_answer is reached, so a refused write commits nothing.
Result<JsonValue, ApiError> answer_item(LockedCall& call, Result<items::ItemWrite, ApiError> written) {
  if (!written) return fail(written.error());
  return commit_and_answer(call, std::move(written.value().document), "item", std::move(written.value().entry));
}

// Used by the two handlers that commit nothing, list and reveal: the number is that of the
// document they have just read.
std::uint64_t revision_of(const LockedCall& call) { return call.session->revision(); }

}  // namespace

// `item.list`: previews and search results show item contents, so they need
// the explicit reveal authorization. Runs before the session is looked up.
Status<ApiError> check_item_list_reveal(const ItemListPayload& list) {
  if (list.reveal) return ok_value;
  // An absent query and an empty one both count as no search, so without reveal an empty
  // searchQuery passes when previews are off, while a query of one letter is refused.
  const bool searching = list.searchQuery && !list.searchQuery->empty();
  if (list.includeCollectionPreviews || searching) return fail(api_errors::previews_need_authorization);
  return ok_value;
}

Result<JsonValue, ApiError> handle_item_list(ItemListPayload& p, LockedCall& call) {
  Result<JsonArray, ApiError> listed = items::handle_item_list(call.session->document(), p.scope.view(),
                                                               p.includeCollectionPreviews, view_of(p.searchQuery));
  if (!listed) return fail(listed.error());
  JsonObject::Members members;
  members.reserve(3);
  // The size is taken before the next line moves the array out; swapped, the count would be read
  // from a moved-from array.
  members.emplace_back("count", std::uint64_t{listed.value().size()});
  members.emplace_back("items", std::move(listed.value()));
  members.emplace_back("revision", revision_of(call));
  return JsonValue(JsonObject::from_members(std::move(members)));
}

// Wraps the one item the service returns with the current revision; a service error is passed on
// unchanged, and nothing is committed here.
Result<JsonValue, ApiError> handle_item_reveal(ItemRevealPayload& p, LockedCall& call) {
  Result<JsonValue, ApiError> item = items::handle_item_reveal(call.session->document(), p.itemId.view());
  if (!item) return fail(item.error());
  JsonObject::Members members;
  members.reserve(2);
  members.emplace_back("item", std::move(item.value()));
  members.emplace_back("revision", revision_of(call));
  return JsonValue(JsonObject::from_members(std::move(members)));
}

// The payload's item is given up to the service, so p.item must not be read after that call.
Result<JsonValue, ApiError> handle_item_create(ItemCreatePayload& p, LockedCall& call) {
  return answer_item(call, items::handle_item_create(call.session->document(), std::move(p.item), call.context));
}

Result<JsonValue, ApiError> handle_item_update(ItemUpdatePayload& p, LockedCall& call) {
  // Only the new item is moved; itemId goes as a view into the payload, which must stay alive
  // until the service returns.
  return answer_item(
      call, items::handle_item_update(call.session->document(), p.itemId.view(), std::move(p.item), call.context));
}

Result<JsonValue, ApiError> handle_item_mark_used(ItemIdPayload& p, LockedCall& call) {
  return answer_item(call, items::handle_item_mark_used(call.session->document(), p.itemId.view(), call.context));
}

Result<JsonValue, ApiError> handle_item_restore_version(ItemVersionPayload& p, LockedCall& call) {
  return answer_item(call, items::handle_item_restore_version(call.session->document(), p.itemId.view(),
                                                              p.versionId.view(), call.context));
}

// Does not go through answer_item, because this service returns a HistoryCleared and not an
// ItemWrite; the answer carries its cleared value where the others carry an item.
Result<JsonValue, ApiError> handle_item_clear_history(ItemIdPayload& p, LockedCall& call) {
  Result<items::HistoryCleared, ApiError> cleared =
      items::handle_item_clear_history(call.session->document(), p.itemId.view(), call.context);
  if (!cleared) return fail(cleared.error());
  // The document and the cleared value are separate members, so the order in which the arguments
  // are evaluated does not matter.
  return commit_and_answer(call, std::move(cleared.value().document), "cleared", cleared.value().cleared);
}

// The whole id list goes to one service call, and answer_items receives its single result.
Result<JsonValue, ApiError> handle_item_set_favorite(FavoriteItemsPayload& p, LockedCall& call) {
  return answer_items(call,
                      items::handle_item_set_favorite(call.session->document(), p.itemIds, p.favorite, call.context));
}

Result<JsonValue, ApiError> handle_item_trash(ItemIdsPayload& p, LockedCall& call) {
  return answer_items(call, items::handle_item_trash(call.session->document(), p.itemIds, call.context));
}

Result<JsonValue, ApiError> handle_item_restore(ItemIdsPayload& p, LockedCall& call) {
  return answer_items(call, items::handle_item_restore(call.session->document(), p.itemIds, call.context));
}

Result<JsonValue, ApiError> handle_item_purge(ItemIdsPayload& p, LockedCall& call) {
  return answer_items(call, items::handle_item_purge(call.session->document(), p.itemIds, call.context));
}

}  // namespace tolvane::platform
