#pragma once
// What the vault cryptography hands a session beside the decrypted document:
// the opened vault's identity, its root key and its encrypted file as last
// opened or written. This is the session's slot for that state; the vault
// cryptography fills it and rewrites the file, the session only holds it and
// releases it with wiping.

#include "support/secure_memory.hpp"

namespace tolvane::platform {

struct UnlockedVault {
  SecureString vault_id;         // the `vaultId` of summaries
  SecureBytes root_key;          // 32 bytes
  SecureString encrypted_vault;  // the vault file's JSON text

  UnlockedVault() = default;
  UnlockedVault(UnlockedVault&&) noexcept = default;
  UnlockedVault& operator=(UnlockedVault&&) noexcept = default;
  UnlockedVault(const UnlockedVault&) = delete;
  UnlockedVault& operator=(const UnlockedVault&) = delete;
  ~UnlockedVault() = default;  // every member wipes itself
};

}  // namespace tolvane::platform
