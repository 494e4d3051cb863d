#include "platform/save_protocol.hpp"

#include <utility>

#include "platform/error_catalogue.hpp"

namespace tolvane::platform {

Result<SecureString, ApiError> serialize_vault_file(const UnlockedVault& unlocked) {
  if (unlocked.encrypted_vault.empty()) return fail(api_errors::vault_not_serialized);
  return unlocked.encrypted_vault.clone();
}

Result<PreparedSave, ApiError> prepare_save_token(VaultSession& session, SecureString fresh_token) {
  Result<SecureString, ApiError> text = serialize_vault_file(session.unlocked());
  if (!text) return fail(text.error());
  PreparedSave prepared{fresh_token.clone(), std::move(text.value())};
  set_pending_save_token(session, std::move(fresh_token));
  return prepared;
}

}  // namespace tolvane::platform
