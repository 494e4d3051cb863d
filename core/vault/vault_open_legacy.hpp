#pragma once
// Vault files of the two earlier generations are read, never written: their
// one ciphertext is decrypted to the document, which migration turns into a
// new format-3 vault (a new vault id, the same credentials).

#include "core/document/vault_plaintext.hpp"
#include "core/vault/credential_wrap.hpp"
#include "core/vault/vault_open.hpp"
#include "core/vault_file/vault_file.hpp"
#include "support/reopening_bound.hpp"

namespace tolvane::core {

// The key of a generation-2 file: derive_password_key under the
// generation's own label, with its errors.
Result<crypto::Key32, CoreError> derive_vault_key_v2(ByteSpan password, ByteSpan vault_id, ByteSpan salt_pw,
                                                     ByteSpan hkdf_salt, const V2KdfParams& params, Keyfile keyfile);

// The validated document of a file of any generation; every key, root key,
// plaintext and record payload made on the way is wiped. Generation 1 refuses
// any key file (InvalidKeyfile "V1 vaults do not support keyfiles") before
// anything is decoded. A ciphertext that does not authenticate (a short one
// too) is WrongPassword for generation 1 and GenericUnlock for generation 2;
// plaintext that is not a document is Json, a document that fails validation
// CorruptVault.
Result<TolvaneVaultPlaintext, CoreError> open_vault(const VaultFile& file, ByteSpan password, Keyfile keyfile);
Result<TolvaneVaultPlaintext, CoreError> open_vault(const LegacyVaultFile& file, ByteSpan password, Keyfile keyfile);

// A legacy file opened and recreated as a format-3 vault for the same
// credentials, with a new vault id and `migrated_from_format` the legacy
// header's generation, every random byte drawn from `random`. Errors of
// open_vault, then of create_vault_v3 (the new file checked against
// `reopening_bound`).
Result<OpenedVault, CoreError> migrate_legacy_vault(const LegacyVaultFile& file, ByteSpan password, Keyfile keyfile,
                                                    ReopeningBound reopening_bound, RandomSource& random);

namespace detail {
// The same with chosen Argon2 parameters for the new wrap, for the tests.
Result<OpenedVault, CoreError> migrate_legacy_vault_with(const V2KdfParams& new_wrap, const LegacyVaultFile& file,
                                                         ByteSpan password, Keyfile keyfile,
                                                         ReopeningBound reopening_bound, RandomSource& random);
}  // namespace detail

}  // namespace tolvane::core
