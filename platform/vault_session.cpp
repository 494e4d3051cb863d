/*
 * Keeps the pending save token and the tag-undo snapshot of a session, each paired with a revision
 * number that is set and cleared along with it, and wipes the documents when the session ends.
 * Committing lives elsewhere: the code here reads the current revision but does not raise it.
 */
#include "platform/vault_session.hpp"

#include <utility>

#include "platform/error_catalogue.hpp"
#include "platform/opaque_token.hpp"

namespace tolvane::platform {

VaultSession::VaultSession(UnlockedVault unlocked, VaultDocument document,
                           std::optional<std::uint64_t> persisted_revision,
                           std::optional<std::uint8_t> migrated_from_format, core::DocumentChanges unsealed_changes)
    : persisted_revision_(persisted_revision),
      unlocked_(std::move(unlocked)),
      document_(std::move(document)),
      unsealed_changes_(std::move(unsealed_changes)),
      migrated_from_format_(migrated_from_format) {}

VaultSession::~VaultSession() {
  wipe_vault_document(document_);
  if (tag_undo_snapshot_) wipe_vault_document(*tag_undo_snapshot_);
  // The unlocked state and the token wipe themselves.
}

void VaultSession::drop_pending_save_token() noexcept {
  pending_save_token_.reset();
  pending_save_revision_ = 0;
}

void set_pending_save_token(VaultSession& session, SecureString token) {
  session.pending_save_token_ = std::move(token);
  session.pending_save_revision_ = session.revision_;
}

Status<ApiError> confirm_save_token(VaultSession& session, std::string_view token) {
  if (!session.pending_save_token_ || !tokens_equal(session.pending_save_token_->view(), token)) {
    return fail(api_errors::stale_save);
  }
  // The revision noted with the token counts, not the current one: a token set at 5 and confirmed
  // after a commit raised the session to 6 records 5, so dirty() stays true.
  session.persisted_revision_ = session.pending_save_revision_;
  session.drop_pending_save_token();
  return ok_value;
}

void store_tag_undo_snapshot(VaultSession& session, VaultDocument&& snapshot, bool changed) {
  if (!changed) {
    wipe_vault_document(snapshot);
    return;
  }
  if (session.tag_undo_snapshot_) wipe_vault_document(*session.tag_undo_snapshot_);
  session.tag_undo_snapshot_ = std::move(snapshot);
  // commit_tag_change gets here after the gate raised the revision: a change from 7 to 8 keeps the
  // document of 7 with revision 8.
  session.tag_undo_revision_ = session.revision_;
}

std::optional<TagUndoSnapshot> take_tag_undo_snapshot(VaultSession& session) {
  if (!session.tag_undo_snapshot_) return std::nullopt;
  std::optional<TagUndoSnapshot> taken(
      TagUndoSnapshot{std::move(*session.tag_undo_snapshot_), session.tag_undo_revision_});
  // Moving the document out leaves the optional engaged; without the reset a second take would
  // return a moved-from document.
  session.tag_undo_snapshot_.reset();
  session.tag_undo_revision_ = 0;
  return taken;
}

}  // namespace tolvane::platform
