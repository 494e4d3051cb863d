#pragma once
// A new format-3 vault in memory from a decrypted document: a fresh vault id
// and root key, a credential wrap, one grant for the creating device, one
// signed record per entity, no attachments, and the manifest.

#include <optional>

#include "core/document/vault_plaintext.hpp"
#include "core/vault/credential_wrap.hpp"
#include "core/vault/unlocked_vault.hpp"
#include "support/reopening_bound.hpp"

namespace tolvane::core {

// Without an identity the creating device is made here, created at the
// document's createdAt. Every random byte comes from `random`; nothing is
// drawn before the document and the credential limits pass. CorruptVault for
// an invalid document; InvalidInput "new vault attachment bytes are missing"
// when any item (or history snapshot) refers to an attachment; InvalidInput
// "vault file too large to reopen" when the new file passes
// `reopening_bound` (check_reopening_bound); RandomFailure when a draw fails.
Result<UnlockedVaultV3, CoreError> create_vault_v3(const TolvaneVaultPlaintext& document, ByteSpan password,
                                                   Keyfile keyfile, std::optional<DeviceIdentity> identity,
                                                   ReopeningBound reopening_bound, RandomSource& random);

namespace detail {
// The same with chosen Argon2 parameters, for the tests.
Result<UnlockedVaultV3, CoreError> create_vault_v3_with(const V2KdfParams& params,
                                                        const TolvaneVaultPlaintext& document, ByteSpan password,
                                                        Keyfile keyfile, std::optional<DeviceIdentity> identity,
                                                        ReopeningBound reopening_bound, RandomSource& random);
}  // namespace detail

}  // namespace tolvane::core
