/*
 * Wraps a vault's root key under its credentials and opens it again. Building and opening both go
 * through derive_credential_kek_v3 and credential_wrap_aad, so a change to either stops existing
 * wraps from opening. The header's texts serve twice: decoded they feed the key derivation and the
 * cipher, as stored they feed the AAD. Replacing credentials starts from the root key held by the
 * open session, and rewrap_credentials puts a check of the current credentials in front of that.
 */
#include "core/vault/credential_wrap.hpp"

#include <array>
#include <string>

#include "core/shared/core_texts.hpp"
#include "core/shared/strict_base64url.hpp"
#include "core/vault/credential_wrap_internal.hpp"
#include "core/vault/manifest.hpp"
#include "support/codec.hpp"
#include "support/crypto/argon2.hpp"
#include "support/crypto/gcm.hpp"
#include "support/crypto/hash.hpp"

namespace tolvane::core {
namespace {

constexpr std::size_t kSaltSize = 32;

Result<CredentialWrapV3, CoreError> build_wrap(const V2KdfParams& params, const RootKey& root_key,
                                               std::string_view vault_id, ByteSpan password, Keyfile keyfile,
                                               RandomSource& random) {
  // The draw order (password salt, HKDF salt, nonce) is fixed, so a deterministic source gives the
  // same wrap each time. A failed draw stops the build before any key work.
  std::array<std::uint8_t, kSaltSize> salt_pw{};
  std::array<std::uint8_t, kSaltSize> hkdf_salt{};
  std::array<std::uint8_t, crypto::kGcmNonceSize> nonce{};
  if (!random.fill(salt_pw) || !random.fill(hkdf_salt) || !random.fill(nonce)) {
    return fail(CoreError::random_failure());
  }
  // Every member except the ciphertext is filled in before sealing, because the AAD is computed
  // from this struct.
  CredentialWrapV3 wrap{SecureString(std::string_view("argon2id")),
                        params,
                        base64url_encode_secret(salt_pw),
                        SecureString(std::string_view("sha-256")),
                        SecureString(std::string_view("hkdf-sha-256")),
                        base64url_encode_secret(hkdf_salt),
                        SecureString(std::string_view("aes-256-gcm")),
                        base64url_encode_secret(nonce),
                        {}};
  // Key derivation takes the decoded id, while the AAD below takes its text.
  auto vault_id_bytes = decode_base64url_strict(vault_id);
  if (!vault_id_bytes) return fail(vault_id_bytes.error());
  // Held outside the block so that the keyed cipher outlives the key it was made from.
  std::optional<crypto::Aes256Gcm> gcm;
  {
    auto kek = derive_credential_kek_v3(password, *vault_id_bytes, salt_pw, hkdf_salt, params, keyfile);
    if (!kek) return fail(kek.error());
    auto keyed = crypto::Aes256Gcm::create(*kek);
    if (!keyed) return fail(keyed.error());
    gcm.emplace(std::move(*keyed));
  }  // the credential key is wiped here
  auto sealed = gcm->seal(nonce, credential_wrap_aad(vault_id, wrap), root_key);
  if (!sealed) return fail(sealed.error());
  wrap.ciphertext = base64url_encode_secret(*sealed);
  return wrap;
}

}  // namespace

bool argon2_params_usable(std::uint32_t memory_kib, std::uint32_t passes, std::uint32_t lanes) {
  // For example, 2 lanes need 16 KiB: 16 passes and 15 is refused. The product is taken in 64
  // bits, so it cannot wrap.
  return lanes >= 1 && lanes <= 16777215 && passes >= 1 && memory_kib >= 8 &&
         static_cast<std::uint64_t>(memory_kib) >= 8ull * lanes;
}

Result<crypto::Key32, CoreError> derive_password_key(std::string_view info_label, ByteSpan password, ByteSpan vault_id,
                                                     ByteSpan salt_pw, ByteSpan hkdf_salt, const V2KdfParams& params,
                                                     Keyfile keyfile) {
  // The size limits come first, so oversized input costs no Argon2 run.
  if (password.size() > kMaxPasswordBytes) return fail(CoreError::invalid_input(std::string(texts::kPasswordTooLong)));
  if (keyfile && keyfile->size() > kMaxKeyfileBytes)
    return fail(CoreError::invalid_keyfile(std::string(texts::kKeyfileTooLarge)));
  // When a wrap is opened these parameters come from the vault file, hence the corrupt-vault error
  // rather than an input error.
  if (!argon2_params_usable(params.memory_kib, params.time_cost, params.parallelism)) {
    return fail(CoreError::corrupt_vault());
  }
  // The version is fixed at 0x13 (19) here. The version in `params` does not affect the derived
  // key; it is bound through the AAD instead.
  crypto::Argon2Params argon{
      crypto::Argon2Variant::Argon2id, 0x13, params.memory_kib, params.time_cost, params.parallelism, true};
  auto a = crypto::argon2_hash(argon, password, salt_pw, 32);
  if (!a) return fail(CoreError::crypto());
  // A || K, where K is the key file's SHA-256 or 32 zero bytes; every piece
  // lives in zeroing storage.
  SecureBytes material(64, 0);
  std::copy(a->begin(), a->end(), material.begin());
  // Without a key file the second half stays zero. An empty key file still contributes the SHA-256
  // of no bytes, so the two cases give different keys.
  if (keyfile) {
    const SecureBytes k = crypto::sha256_secret(*keyfile);
    std::copy(k.begin(), k.end(), material.begin() + 32);
  }
  // The label separates keys by purpose and the id separates them by vault: the same password and
  // salts under another id give a different key. A 16-byte id adds 32 hex digits.
  SecureString info(info_label);
  append_lower_hex(vault_id, info);
  return crypto::hkdf_sha256_key(material, hkdf_salt, as_bytes(info.view()));
}

Result<crypto::Key32, CoreError> derive_credential_kek_v3(ByteSpan password, ByteSpan vault_id, ByteSpan salt_pw,
                                                          ByteSpan hkdf_salt, const V2KdfParams& params,
                                                          Keyfile keyfile) {
  return derive_password_key(labels::kRootWrapInfo, password, vault_id, salt_pw, hkdf_salt, params, keyfile);
}

// Numbers enter as decimal text, so 262144 KiB becomes "262144", and salts and nonce enter in
// their base64url form. The order of the parts is part of the format: reordering them makes
// existing wraps fail to authenticate.
std::vector<std::uint8_t> credential_wrap_aad(std::string_view vault_id, const CredentialWrapV3& wrap) {
  const std::string time_cost = std::to_string(wrap.kdf_params.time_cost);
  const std::string memory = std::to_string(wrap.kdf_params.memory_kib);
  const std::string parallelism = std::to_string(wrap.kdf_params.parallelism);
  const std::string version = std::to_string(wrap.kdf_params.argon2_version);
  return encode_transcript(
      labels::kRootWrap,
      {as_bytes(vault_id), as_bytes(wrap.kdf.view()), as_bytes(time_cost), as_bytes(memory), as_bytes(parallelism),
       as_bytes(version), as_bytes(wrap.salt_pw.view()), as_bytes(wrap.keyfile_hash.view()), as_bytes(wrap.hkdf.view()),
       as_bytes(wrap.hkdf_salt.view()), as_bytes(wrap.cipher.view()), as_bytes(wrap.nonce.view())});
}

Result<CredentialWrapV3, CoreError> build_credential_wrap(const RootKey& root_key, std::string_view vault_id,
                                                          ByteSpan password, Keyfile keyfile, RandomSource& random) {
  return build_wrap(kNewWrapKdfParams, root_key, vault_id, password, keyfile, random);
}

// Shares build_wrap with build_credential_wrap, so the two differ in nothing but the Argon2
// parameters.
Result<CredentialWrapV3, CoreError> detail::build_credential_wrap_with(const V2KdfParams& params,
                                                                       const RootKey& root_key,
                                                                       std::string_view vault_id, ByteSpan password,
                                                                       Keyfile keyfile, RandomSource& random) {
  return build_wrap(params, root_key, vault_id, password, keyfile, random);
}

Result<RootKey, CoreError> unwrap_root_key(const VaultFileHeaderV3& header, ByteSpan password, Keyfile keyfile) {
  const CredentialWrapV3& wrap = header.credential_wrap;
  auto salt_pw = decode_base64url_strict(wrap.salt_pw.view());
  auto hkdf_salt = decode_base64url_strict(wrap.hkdf_salt.view());
  auto nonce = decode_base64url_strict(wrap.nonce.view());
  auto vault_id = decode_base64url_strict(header.vault_id.view());
  // Undecodable texts are refused before the costly derivation.
  if (!salt_pw || !hkdf_salt || !nonce || !vault_id) return fail(CoreError::corrupt_vault());
  std::optional<crypto::Aes256Gcm> gcm;
  {
    // Nothing in the header is authenticated yet. An altered salt or cost that still derives gives
    // a different key, which shows up when the ciphertext is opened.
    auto kek = derive_credential_kek_v3(password, *vault_id, *salt_pw, *hkdf_salt, wrap.kdf_params, keyfile);
    if (!kek) return fail(kek.error());
    auto keyed = crypto::Aes256Gcm::create(*kek);
    if (!keyed) return fail(keyed.error());
    gcm.emplace(std::move(*keyed));
  }
  // Checked after the derivation, so an overlong password or key file is reported ahead of a nonce
  // of the wrong size.
  if (nonce->size() != crypto::kGcmNonceSize) return fail(CoreError::corrupt_vault());
  auto ciphertext = decode_base64url_strict(wrap.ciphertext.view());
  if (!ciphertext) return fail(CoreError::corrupt_vault());
  // A wrong password, a wrong key file and an altered wrap all fail the same tag check, so one
  // error covers them.
  auto plaintext = gcm->open(*nonce, credential_wrap_aad(header.vault_id.view(), wrap), *ciphertext);
  if (!plaintext) return fail(CoreError::generic_unlock());
  // The fixed 32-byte span below requires exactly this length, and authentication alone does not
  // ensure it.
  if (plaintext->size() != RootKey::size()) return fail(CoreError::corrupt_vault());
  return RootKey(std::span<const std::uint8_t, 32>(plaintext->data(), 32));
}

Status<CoreError> replace_credential_wrap(UnlockedVaultV3& vault, ByteSpan new_password, Keyfile new_keyfile,
                                          std::string_view now, RandomSource& random) {
  VaultFileV3& file = vault.file;
  // Wraps the same root key again, so data under that key needs no re-encryption. The old
  // credentials are not asked for here; rewrap_credentials does that.
  auto wrap = build_credential_wrap(vault.root_key, vault.vault_id.view(), new_password, new_keyfile, random);
  if (!wrap) return fail(wrap.error());
  SecureString updated_at = later_timestamp(file.header.updated_at.view(), now);
  // The view takes the new time from the local string, leaving the file untouched while sealing
  // can still fail.
  ManifestHeaderView covered = ManifestHeaderView::of(file.header);
  covered.updated_at = updated_at.view();
  auto manifest = seal_manifest(vault.root_key, covered, file.records, file.attachments, random);
  if (!manifest) return fail(manifest.error());
  // Everything is built: swap the three members in.
  file.header.credential_wrap = std::move(*wrap);
  // `covered` refers to this string, so it may be moved only after the manifest is sealed.
  file.header.updated_at = std::move(updated_at);
  file.manifest = std::move(*manifest);
  return ok_value;
}

Status<CoreError> rewrap_credentials(UnlockedVaultV3& vault, ByteSpan current_password, Keyfile current_keyfile,
                                     ByteSpan new_password, Keyfile new_keyfile, std::string_view now,
                                     RandomSource& random) {
  {
    auto current = unwrap_root_key(vault.file.header, current_password, current_keyfile);
    if (!current) return fail(current.error());
    // A wrap that opens may still hold some other root key, so the result is compared with the
    // session's. The comparison is constant-time to avoid showing through timing where the keys
    // differ.
    if (!crypto::constant_time_equal(*current, vault.root_key)) return fail(CoreError::generic_unlock());
  }  // the unwrapped copy is wiped here
  return replace_credential_wrap(vault, new_password, new_keyfile, now, random);
}

}  // namespace tolvane::core
