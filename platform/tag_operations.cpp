// The tag operations and tag undo. A rename, merge or delete that changes the
// document keeps the document it replaced as the session's tag-undo snapshot;
// tag.undoLast takes the snapshot out and commits it while no other change
// came after it.
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "items/tags.hpp"
#include "platform/commit_answer.hpp"
#include "platform/operation_handlers.hpp"
#include "support/api_errors.hpp"

namespace tolvane::platform {

namespace {

// The commit of a change that tag.undoLast can take back.
Result<JsonValue, ApiError> answer_undoable(LockedCall& call, Result<items::ItemsWrite, ApiError> written) {
  // A refused edit returns before the commit, so the session keeps both its document and any
  // earlier undo snapshot.
  if (!written) return fail(written.error());
  // Only the document is moved out here; the affected ids stay in `written` for the answer below.
  // The bool tells whether the commit changed anything and becomes the reply's changed flag.
  Result<bool, ApiError> changed = commit_tag_change(*call.session, std::move(written.value().document));
  if (!changed) return fail(changed.error());
  return changed_answer(*call.session, changed.value(), "affectedItemIds",
                        JsonValue(std::move(written.value().affected_item_ids)));
}

}  // namespace

// Commits through commit_and_answer rather than answer_undoable, so a created tag is not something
// tag.undoLast takes back.
Result<JsonValue, ApiError> handle_tag_create(TagPayload& p, LockedCall& call) {
  auto created = items::handle_tag_create(call.session->document(), p.tag.view(), call.context);
  if (!created) return fail(created.error());
  return commit_and_answer(call, std::move(created.value().document), "created", created.value().created);
}

Result<JsonValue, ApiError> handle_tag_rename(TagRenamePayload& p, LockedCall& call) {
  return answer_undoable(
      call, items::handle_tag_rename(call.session->document(), p.oldTag.view(), p.newTag.view(), call.context));
}

Result<JsonValue, ApiError> handle_tag_merge(TagMergePayload& p, LockedCall& call) {
  return answer_undoable(
      call, items::handle_tag_merge(call.session->document(), p.sourceTags, p.targetTag.view(), call.context));
}

Result<JsonValue, ApiError> handle_tag_delete(TagPayload& p, LockedCall& call) {
  return answer_undoable(call, items::handle_tag_delete(call.session->document(), p.tag.view(), call.context));
}

Result<JsonValue, ApiError> handle_tag_undo_last(SessionPayload&, LockedCall& call) {
  // The snapshot leaves the session before it is judged, so each one gets a single attempt: after
  // a stale result, a second call finds nothing and answers tag_undo_unavailable.
  std::optional<TagUndoSnapshot> snapshot = take_tag_undo_snapshot(*call.session);
  if (!snapshot) return fail(api_errors::tag_undo_unavailable);
  // The revision stands for "nothing else has changed since". A snapshot marked 7 is used while
  // the session is at 7; once another edit has moved the session to 8, restoring it would lose
  // that edit, so it is wiped and refused.
  if (snapshot->revision != call.session->revision()) {
    wipe_vault_document(snapshot->document);
    return fail(api_errors::stale_tag_undo);
  }
  // The old document goes in as an ordinary commit, not as an undoable tag change.
  return commit_and_answer(call, std::move(snapshot->document));
}

Result<JsonValue, ApiError> handle_tag_update_metadata(TagMetadataPayload& p, LockedCall& call) {
  // The change borrows its icon and aliases from the payload, so `p` must stay unmodified until
  // the service call returns. Members missing from the request stay unset in the change, which is
  // different from passing an empty value.
  items::TagMetadataChange change;
  change.deprecated = p.deprecated;
  if (p.icon) change.icon = p.icon->view();
  if (p.aliases) change.aliases = std::span<const SecureString>(*p.aliases);
  auto written = items::handle_tag_update_metadata(call.session->document(), p.tag.view(), change, call.context);
  if (!written) return fail(written.error());
  return commit_and_answer(call, std::move(written.value().document), "metadata", std::move(written.value().metadata));
}

Result<JsonValue, ApiError> handle_tag_add_to_items(TagItemsPayload& p, LockedCall& call) {
  return answer_items(call, items::handle_tag_add_to_items(call.session->document(), p.itemIds, p.tags, call.context));
}

Result<JsonValue, ApiError> handle_tag_remove_from_items(TagRemoveItemsPayload& p, LockedCall& call) {
  return answer_items(
      call, items::handle_tag_remove_from_items(call.session->document(), p.itemIds, p.tag.view(), call.context));
}

}  // namespace tolvane::platform
