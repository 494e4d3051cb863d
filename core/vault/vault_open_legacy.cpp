/*
 * Decrypts vault files of generations 1 and 2 to a validated document, opens a format-3 file down
 * to its document alone, and turns a legacy file into a new format-3 vault. Opening starts with
 * the structural check, then the header type held in the variant picks the decryption. Each legacy
 * path derives a key, rebuilds the associated data from the header and opens the one ciphertext,
 * and the plaintext is parsed and validated before it is handed out. Migration is that same
 * opening followed by the creation of a vault from the document.
 */
#include "core/vault/vault_open_legacy.hpp"

#include <type_traits>
#include <variant>

#include "core/document/validation.hpp"
#include "core/shared/core_texts.hpp"
#include "core/shared/strict_base64url.hpp"
#include "core/vault/vault_create.hpp"
#include "core/vault/vault_structure.hpp"
#include "support/codec.hpp"
#include "support/crypto/argon2.hpp"
#include "support/crypto/gcm.hpp"

namespace tolvane::core {
namespace {

// The associated data of generation 2: three constant bytes, the decoded
// vault id, salts and nonce, then the four Argon2 numbers little-endian.
constexpr std::size_t kV2AadSize = 111;

// Shifting makes the byte order the same on every host, lowest byte first: 65536 becomes 00 00 01
// 00.
void append_u32_le(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Order and widths must match what was sealed, or the tag fails for the right password too. With
// the sizes the structural check enforces, the sum is 3 + 16 + 32 + 32 + 12 + 4 * 4 = 111 bytes,
// which is kV2AadSize. No lengths are written between the parts, so those fixed sizes are what
// keep the boundaries clear.
std::vector<std::uint8_t> v2_associated_data(ByteSpan vault_id, ByteSpan salt_pw, ByteSpan hkdf_salt, ByteSpan nonce,
                                             const V2KdfParams& params) {
  std::vector<std::uint8_t> aad = {0x02, 0x02, 0x01};
  aad.reserve(kV2AadSize);
  for (ByteSpan part : {vault_id, salt_pw, hkdf_salt, nonce}) aad.insert(aad.end(), part.begin(), part.end());
  append_u32_le(aad, params.time_cost);
  append_u32_le(aad, params.memory_kib);
  append_u32_le(aad, params.parallelism);
  append_u32_le(aad, params.argon2_version);
  return aad;
}

// The cipher keyed with a freshly derived key; the key is wiped when the
// caller's temporary result goes.
template <class Key>
Result<crypto::Aes256Gcm, CoreError> keyed_cipher(const Result<Key, CoreError>& key) {
  // A failed derivation passes through with its own error, so a caller has to test only the cipher
  // it gets back.
  if (!key) return fail(key.error());
  auto gcm = crypto::Aes256Gcm::create(*key);
  if (!gcm) return fail(CoreError::crypto());
  return std::move(*gcm);
}

// The Argon2 numbers come from the file, so unusable ones are CorruptVault, while a failure of the
// hash itself is Crypto. Version 0x13 is fixed here because it is not taken from the parameters,
// and the 32 bytes of output are the key size of AES-256.
Result<SecureBytes, CoreError> derive_vault_key_v1(const V1KdfParams& p, ByteSpan password, ByteSpan salt) {
  if (!argon2_params_usable(p.memory_kib, p.iterations, p.parallelism)) return fail(CoreError::corrupt_vault());
  const crypto::Argon2Params argon{
      crypto::Argon2Variant::Argon2id, 0x13, p.memory_kib, p.iterations, p.parallelism, true};
  auto key = crypto::argon2_hash(argon, password, salt, 32);
  if (!key) return fail(CoreError::crypto());
  return std::move(*key);
}

// Decrypts the legacy ciphertext; a tag that does not match (or a
// ciphertext shorter than the tag) is `not_authentic`.
Result<SecureBytes, CoreError> open_sealed(crypto::Aes256Gcm& gcm, ByteSpan nonce, ByteSpan aad, ByteSpan sealed,
                                           CoreError not_authentic) {
  auto plaintext = gcm.open(nonce, aad, sealed);
  if (plaintext) return std::move(*plaintext);
  // Only a failed authentication becomes the caller's error, because GCM cannot tell a wrong key
  // from altered data. Other failures say nothing about the credentials and stay Crypto.
  if (plaintext.error() == crypto::GcmOpenError::NotAuthentic) return fail(std::move(not_authentic));
  return fail(CoreError::crypto());
}

// The binary fields of this generation are standard base64, not the base64url of generation 2, so
// the two decoders must not be swapped.
Result<SecureBytes, CoreError> decrypt_v1(const VaultFileHeaderV1& header, std::string_view ciphertext,
                                          ByteSpan password, Keyfile keyfile) {
  if (keyfile) return fail(CoreError::invalid_keyfile(texts::kV1NoKeyfiles));
  auto salt = base64_decode(header.kdf_params.salt_base64.view());
  auto iv = base64_decode(header.iv_base64.view());
  if (!salt || !iv) return fail(CoreError::corrupt_vault());
  auto gcm = keyed_cipher(derive_vault_key_v1(header.kdf_params, password, *salt));
  if (!gcm) return fail(gcm.error());
  if (iv->size() != crypto::kGcmNonceSize) return fail(CoreError::corrupt_vault());
  auto sealed = base64_decode(ciphertext);
  if (!sealed) return fail(CoreError::corrupt_vault());
  // The associated data is the header written out again as JSON, not the text that was read. The
  // writer must therefore keep giving the bytes the file was sealed with: a change in its member
  // order or spacing would make old files fail with WrongPassword.
  SecureString aad;
  write_v1_header_json(header, aad);
  return open_sealed(*gcm, *iv, as_bytes(aad.view()), *sealed, CoreError::wrong_password());
}

// The header fields are decoded before the key derivation, so a malformed one fails without the
// cost of Argon2. The vault id, both salts and the key file all go into the key.
Result<SecureBytes, CoreError> decrypt_v2(const VaultFileHeaderV2& header, std::string_view ciphertext,
                                          ByteSpan password, Keyfile keyfile) {
  auto vault_id = decode_base64url_strict(header.vault_id.view());
  if (!vault_id) return fail(vault_id.error());
  auto salt_pw = decode_base64url_strict(header.salt_pw.view());
  if (!salt_pw) return fail(salt_pw.error());
  auto hkdf_salt = decode_base64url_strict(header.hkdf_salt.view());
  if (!hkdf_salt) return fail(hkdf_salt.error());
  auto nonce = decode_base64url_strict(header.nonce.view());
  if (!nonce) return fail(nonce.error());
  auto gcm = keyed_cipher(derive_vault_key_v2(password, *vault_id, *salt_pw, *hkdf_salt, header.kdf_params, keyfile));
  if (!gcm) return fail(gcm.error());
  if (nonce->size() != crypto::kGcmNonceSize) return fail(CoreError::corrupt_vault());
  auto sealed = decode_base64url_strict(ciphertext);
  if (!sealed) return fail(sealed.error());
  // The decoded bytes are authenticated, not their base64url text. The nonce serves twice, as the
  // GCM nonce and as a part of this data.
  const std::vector<std::uint8_t> aad = v2_associated_data(*vault_id, *salt_pw, *hkdf_salt, *nonce, header.kdf_params);
  return open_sealed(*gcm, *nonce, aad, *sealed, CoreError::generic_unlock());
}

// Unwraps the root key with the credentials, then has open_records_v3 verify and assemble
// everything. Only the document leaves; no device identity or session is made, unlike in
// open_vault_v3.
Result<TolvaneVaultPlaintext, CoreError> open_v3(const VaultFileV3& file, ByteSpan password, Keyfile keyfile) {
  auto root_key = unwrap_root_key(file.header, password, keyfile);
  if (!root_key) return fail(root_key.error());
  auto opened = open_records_v3(file, *root_key);
  if (!opened) return fail(opened.error());
  return std::move(opened->document);  // the root key and the payloads are wiped on return
}

}  // namespace

Result<crypto::Key32, CoreError> derive_vault_key_v2(ByteSpan password, ByteSpan vault_id, ByteSpan salt_pw,
                                                     ByteSpan hkdf_salt, const V2KdfParams& params, Keyfile keyfile) {
  return derive_password_key(labels::kVaultKeyV2Info, password, vault_id, salt_pw, hkdf_salt, params, keyfile);
}

Result<TolvaneVaultPlaintext, CoreError> open_vault(const LegacyVaultFile& file, ByteSpan password, Keyfile keyfile) {
  if (auto checked = check_vault_structure(file); !checked) return fail(std::move(checked).error());
  const std::string_view ciphertext = file.ciphertext.view();
  // The branch is chosen at compile time for each header type, and both return the same Result
  // type, as std::visit requires.
  auto plaintext = std::visit(
      [&](const auto& header) {
        if constexpr (std::is_same_v<std::decay_t<decltype(header)>, VaultFileHeaderV1>) {
          return decrypt_v1(header, ciphertext, password, keyfile);
        } else {
          return decrypt_v2(header, ciphertext, password, keyfile);
        }
      },
      file.header);
  if (!plaintext) return fail(plaintext.error());
  // The parser reads a view of the decrypted buffer, so `plaintext` has to stay alive until
  // parsing is done.
  auto document = parse_vault_plaintext(as_text(*plaintext));
  if (!document) return fail(CoreError::json());
  if (auto valid = validate_vault_model(*document); !valid) return fail(std::move(valid).error());
  return std::move(*document);
}

// The legacy overload runs its own structural check, so only the format-3 branch checks here,
// before any key is derived.
Result<TolvaneVaultPlaintext, CoreError> open_vault(const VaultFile& file, ByteSpan password, Keyfile keyfile) {
  if (const auto* legacy = std::get_if<LegacyVaultFile>(&file)) return open_vault(*legacy, password, keyfile);
  const auto& v3 = std::get<VaultFileV3>(file);
  if (auto checked = check_vault_structure(v3); !checked) return fail(std::move(checked).error());
  return open_v3(v3, password, keyfile);
}

Result<OpenedVault, CoreError> detail::migrate_legacy_vault_with(const V2KdfParams& new_wrap,
                                                                 const LegacyVaultFile& file, ByteSpan password,
                                                                 Keyfile keyfile, ReopeningBound reopening_bound,
                                                                 RandomSource& random) {
  // Opening comes first, so wrong credentials or a damaged file end the migration before a new
  // vault is created.
  auto document = open_vault(file, password, keyfile);
  if (!document) return fail(document.error());
  auto vault = create_vault_v3_with(new_wrap, *document, password, keyfile, std::nullopt, reopening_bound, random);
  if (!vault) return fail(vault.error());
  // Recorded from the header type of the old file, so 1 or 2. The document is moved only in the
  // next statement, after the vault has been built from it.
  vault->migrated_from_format = vault_file_generation(file);
  return OpenedVault{std::move(*document), std::move(*vault), DocumentChanges()};
}

Result<OpenedVault, CoreError> migrate_legacy_vault(const LegacyVaultFile& file, ByteSpan password, Keyfile keyfile,
                                                    ReopeningBound reopening_bound, RandomSource& random) {
  // The new wrap takes the current parameters, not those of the legacy file, so weaker old
  // settings are not carried over.
  return detail::migrate_legacy_vault_with(kNewWrapKdfParams, file, password, keyfile, reopening_bound, random);
}

}  // namespace tolvane::core
