#pragma once
// The credential wrap: the vault's root key encrypted under a key derived
// from the password and optional key file (Argon2id, then HKDF-SHA-256 over
// the Argon2 output joined with the key file's SHA-256).

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/vault/key_hierarchy.hpp"
#include "core/vault/unlocked_vault.hpp"
#include "core/vault_file/header_v3.hpp"
#include "support/random_source.hpp"

namespace tolvane::core {

inline constexpr std::size_t kMaxPasswordBytes = 1024;
inline constexpr std::size_t kMaxKeyfileBytes = 10 * 1024 * 1024;

// The parameters of every new wrap: 3 passes, 256 MiB, 2 lanes, version 19.
inline constexpr V2KdfParams kNewWrapKdfParams{3, 262144, 2, 19};

// A key file: its bytes (an empty file is a key file), or none.
using Keyfile = std::optional<ByteSpan>;

// Whether Argon2 takes these: 1 to 16,777,215 lanes, at least one pass, at
// least 8 KiB and 8 KiB per lane.
bool argon2_params_usable(std::uint32_t memory_kib, std::uint32_t passes, std::uint32_t lanes);

// A key from the password and optional key file: Argon2id (version 19) over
// the password with `salt_pw`, then HKDF-SHA-256 with `hkdf_salt` over the
// Argon2 output joined with the key file's SHA-256 (or 32 zero bytes), info
// `info_label` followed by the vault id in lower hex. InvalidInput "password
// too long" and InvalidKeyfile "keyfile exceeds maximum size" before any key
// work; CorruptVault for parameters Argon2 does not take; Crypto when a
// derivation fails. Every intermediate is wiped.
Result<crypto::Key32, CoreError> derive_password_key(std::string_view info_label, ByteSpan password, ByteSpan vault_id,
                                                     ByteSpan salt_pw, ByteSpan hkdf_salt, const V2KdfParams& params,
                                                     Keyfile keyfile);

// The key that wraps a format-3 root key (derive_password_key's errors).
Result<crypto::Key32, CoreError> derive_credential_kek_v3(ByteSpan password, ByteSpan vault_id, ByteSpan salt_pw,
                                                          ByteSpan hkdf_salt, const V2KdfParams& params,
                                                          Keyfile keyfile);

// The 12-part transcript that authenticates every member of the wrap but its
// ciphertext.
std::vector<std::uint8_t> credential_wrap_aad(std::string_view vault_id, const CredentialWrapV3& wrap);

// A new wrap with fresh salts and nonce (drawn from `random`: saltPw,
// hkdfSalt, nonce) and the fixed parameters. RandomFailure when a draw fails.
Result<CredentialWrapV3, CoreError> build_credential_wrap(const RootKey& root_key, std::string_view vault_id,
                                                          ByteSpan password, Keyfile keyfile, RandomSource& random);

// The root key of a header's wrap. GenericUnlock when the credentials (or
// any member of the wrap) do not authenticate.
Result<RootKey, CoreError> unwrap_root_key(const VaultFileHeaderV3& header, ByteSpan password, Keyfile keyfile);

// Replaces the wrap of the session's file, raises its updatedAt to `now` when
// that is later and seals a new manifest (the wrap's draws, then the
// manifest's). All three are built aside and swapped in together: on any
// failure the file is unchanged.
Status<CoreError> replace_credential_wrap(UnlockedVaultV3& vault, ByteSpan new_password, Keyfile new_keyfile,
                                          std::string_view now, RandomSource& random);

// The current credentials must open the file's wrap to the session's own
// root key (GenericUnlock otherwise); then the wrap is replaced.
Status<CoreError> rewrap_credentials(UnlockedVaultV3& vault, ByteSpan current_password, Keyfile current_keyfile,
                                     ByteSpan new_password, Keyfile new_keyfile, std::string_view now,
                                     RandomSource& random);

}  // namespace tolvane::core
