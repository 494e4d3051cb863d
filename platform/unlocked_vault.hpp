#pragma once
// What the vault cryptography hands a session beside the decrypted document:
// the unlocked format-3 vault (its id, this installation's device identity,
// the encrypted file as last opened or written, the root key and the record
// map). The session holds it and releases it with wiping; the vault
// cryptography rewrites its file in place.

#include "core/vault/unlocked_vault.hpp"

namespace tolvane::platform {

using UnlockedVault = core::UnlockedVaultV3;

}  // namespace tolvane::platform
