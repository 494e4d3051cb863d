#pragma once
// The library writes no file: the host stores the encrypted vault text it is
// handed with a one-time save token, and confirms with the token once the text
// is durable (confirm_save_token, with the session).

#include "platform/unlocked_vault.hpp"
#include "platform/vault_session.hpp"
#include "support/errors.hpp"
#include "support/result.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::platform {

// The compact JSON text of the unlocked state's vault file, or
// internal_failure "Could not serialize the vault" for a file that does not
// pass the structure check.
Result<SecureString, ApiError> serialize_vault_file(const UnlockedVault& unlocked);

struct PreparedSave {
  SecureString save_token;
  SecureString encrypted_vault;
};

// Serializes the session's vault file and makes `fresh_token` (drawn by the
// caller before it took the lock) the pending token at the current revision,
// superseding any older one. When serializing fails the session, its pending
// token included, is unchanged.
Result<PreparedSave, ApiError> prepare_save_token(VaultSession& session, SecureString fresh_token);

}  // namespace tolvane::platform
