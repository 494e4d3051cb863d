// The attachment operations: the item side (the reference in the document)
// and the vault cryptography (the bytes in the vault file) in one request.
#include <utility>

#include "core/document/document_view.hpp"
#include "core/document/members.hpp"
#include "core/vault/attachments.hpp"
#include "items/item_services.hpp"
#include "platform/commit_answer.hpp"
#include "platform/error_catalogue.hpp"
#include "platform/operation_handlers.hpp"
#include "support/codec.hpp"

namespace tolvane::platform {

// `attachment.add`: the bytes must be canonical standard base64 before the
// session is looked up. No size is judged here. The decoded bytes are the
// row's product: they reach the adapter and are wiped when the request ends;
// their text is wiped and released at once, its memory free for the sealed
// chunks.
Result<SecureBytes, ApiError> check_attachment_add(AttachmentAddPayload& payload) {
  std::optional<SecureBytes> bytes = base64_decode(payload.bytesBase64.view());
  payload.bytesBase64.wipe();
  if (!bytes) return fail(api_errors::invalid_attachment_payload);
  return std::move(*bytes);
}

Result<JsonValue, ApiError> handle_attachment_add(AttachmentAddPayload& p, SecureBytes& bytes, LockedCall& call) {
  VaultSession& session = *call.session;
  // The file changes before the commit: a commit that could not happen is
  // refused before anything changes.
  if (auto can_rise = check_revision_can_rise(session); !can_rise) return fail(can_rise.error());
  auto added = items::handle_attachment_add(session.document(), p.itemId.view(), p.name.view(), p.mimeType.view(),
                                            bytes.size(), call.context);
  if (!added) return fail(added.error());
  const SecureString* id = doc::text(added->reference, member::kId);
  if (id == nullptr) return fail(api_errors::attachment_metadata_failed);
  const core::AttachmentRequest request{p.itemId.view(), id->view(), bytes};
  auto changed = commit_with_attachments(session, std::move(added->document), {&request, 1}, call.context);
  if (!changed) return fail(changed.error());
  return changed_answer(session, changed.value(), "attachment", std::move(added->reference));
}

Result<JsonValue, ApiError> handle_attachment_read(AttachmentRevealPayload& p, LockedCall& call) {
  const VaultSession& session = *call.session;
  auto bytes = core::read_attachment(session.unlocked(), session.document(), p.itemId.view(), p.attachmentId.view());
  if (!bytes) return fail(map_vault_error(std::move(bytes).error()));
  JsonObject result;
  result.set("attachmentId", JsonValue(p.attachmentId.clone()));
  result.set("bytesBase64", JsonValue(base64_encode_secret(*bytes)));
  return JsonValue(std::move(result));
}

Result<JsonValue, ApiError> handle_attachment_remove(AttachmentRemovePayload& p, LockedCall& call) {
  auto removed =
      items::handle_attachment_remove(call.session->document(), p.itemId.view(), p.attachmentId.view(), call.context);
  if (!removed) return fail(removed.error());
  return commit_and_answer(call, std::move(removed->document), "removed", JsonValue(removed->removed));
}

}  // namespace tolvane::platform
