/*
 * Turns a session's state into text the host can store. Edits reach the vault file through a
 * reseal or a staged rebuild, both held to the request's reopening bound, and the file is then
 * checked, serialized and paired with a save token.
 */
#include "platform/save_protocol.hpp"

#include <utility>

#include "core/vault/file_rebuild.hpp"
#include "core/vault/vault_structure.hpp"
#include "platform/error_catalogue.hpp"

namespace tolvane::platform {

Result<SecureString, ApiError> serialize_vault_file(const UnlockedVault& unlocked) {
  // A file that the structure check would refuse never reopens: it is never
  // handed out.
  if (!core::check_vault_structure(unlocked.file)) return fail(api_errors::vault_not_serialized);
  SecureString text;
  core::write_vault_file_v3_json(unlocked.file, text);
  return text;
}

Status<CoreError> reseal_session_document(VaultSession& session, const ServiceContext& context) {
  return core::rebuild_vault_file(session.unlocked_, session.document_, session.unsealed_changes_,
                                  context.reopening_bound, context.random);
}

// Works in two steps, staging and then applying; an error from either is passed on. An empty
// optional means that nothing was staged and the apply step was skipped.
Result<std::optional<core::FileRebuildStage>, CoreError> apply_unsaved_edits(VaultSession& session,
                                                                             const ServiceContext& context) {
  auto staged =
      core::stage_unsaved_edits(session.unlocked_, session.document_, session.unsealed_changes_, context.random);
  if (!staged) return fail(staged.error());
  if (staged.value()) {
    if (auto applied = core::apply_file_rebuild(**staged, context.reopening_bound, context.random); !applied) {
      return fail(std::move(applied).error());
    }
  }
  // A stage that comes back here has already been applied.
  return std::move(staged.value());
}

Result<PreparedSave, ApiError> prepare_save_token(VaultSession& session, SecureString fresh_token) {
  Result<SecureString, ApiError> text = serialize_vault_file(session.unlocked());
  if (!text) return fail(text.error());
  // The clone goes to the host and must be taken before the next line moves the original into the
  // session.
  PreparedSave prepared{fresh_token.clone(), std::move(text.value())};
  set_pending_save_token(session, std::move(fresh_token));
  return prepared;
}

}  // namespace tolvane::platform
