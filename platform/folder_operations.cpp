// The folder, organization and recovery-policy operations: each hands the
// session's document and the payload's values to its service, commits what
// the service built and answers its output.
#include <optional>
#include <string_view>
#include <utility>

#include "items/folders.hpp"
#include "items/recovery_policy.hpp"
#include "items/tags.hpp"
#include "platform/commit_answer.hpp"
#include "platform/operation_handlers.hpp"

namespace tolvane::platform {

namespace {

// Shared by create and update, whose services return the new document together with the folder
// written. An error from the service is returned before any commit, so the session keeps its
// document. The document and the folder are separate fields, so moving both out in one call is
// sound.
Result<JsonValue, ApiError> answer_folder(LockedCall& call, Result<items::FolderWrite, ApiError> written) {
  if (!written) return fail(written.error());
  return commit_and_answer(call, std::move(written.value().document), "folder", std::move(written.value().folder));
}

}  // namespace

Result<JsonValue, ApiError> handle_folder_create(FolderCreatePayload& p, LockedCall& call) {
  return answer_folder(call, items::handle_folder_create(call.session->document(), p.name.view(), view_of(p.parentId),
                                                         view_of(p.icon), call.context));
}

Result<JsonValue, ApiError> handle_folder_update(FolderUpdatePayload& p, LockedCall& call) {
  return answer_folder(call, items::handle_folder_update(call.session->document(), p.folderId.view(), p.name.view(),
                                                         view_of(p.parentId), view_of(p.icon), call.context));
}

// The reply names the items under affectedItemIds, the default of answer_items, and carries no
// folder.
Result<JsonValue, ApiError> handle_folder_delete(FolderDeletePayload& p, LockedCall& call) {
  return answer_items(call, items::handle_folder_delete(call.session->document(), p.folderId.view(), call.context));
}

Result<JsonValue, ApiError> handle_folder_move_items(FolderMoveItemsPayload& p, LockedCall& call) {
  return answer_items(
      call, items::handle_folder_move_items(call.session->document(), p.itemIds, view_of(p.folderId), call.context));
}

// Nothing is committed, so the revision in the reply is the one the session already had.
Result<JsonValue, ApiError> handle_organization_list(SessionPayload&, LockedCall& call) {
  return read_answer(call, "organization", items::handle_organization_list(call.session->document()));
}

Result<JsonValue, ApiError> handle_recovery_get_policy(SessionPayload&, LockedCall& call) {
  return read_answer(call, "policy",
                     items::write_recovery_policy(items::read_recovery_policy(call.session->document())));
}

// Commits the new policy, then adds it to the finished reply, which ends up with changed,
// purgedItemIds, summary and policy.
Result<JsonValue, ApiError> handle_recovery_update_policy(RecoveryUpdatePayload& p, LockedCall& call) {
  auto answer = answer_items(
      call, items::handle_recovery_update_policy(call.session->document(), p.policy, call.context), "purgedItemIds");
  // A failed answer holds no value to add to, so it leaves here. A successful one came from
  // changed_answer, which builds an object in every case, and the as_object call below depends on
  // that.
  if (!answer) return answer;
  // The policy as the document now holds it, read under the same lock.
  answer.value().as_object()->set("policy",
                                  items::write_recovery_policy(items::read_recovery_policy(call.session->document())));
  return answer;
}

// The request carries no policy or item list: the service works from the session's document and
// the request context alone. The identifiers it lists go out as purgedItemIds, the same name the
// policy update uses.
Result<JsonValue, ApiError> handle_recovery_apply_trash_retention(SessionPayload&, LockedCall& call) {
  return answer_items(call, items::handle_apply_trash_retention(call.session->document(), call.context),
                      "purgedItemIds");
}

}  // namespace tolvane::platform
