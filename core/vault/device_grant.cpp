/*
 * Seals the vault's root key for one device and opens it again. Granting draws an ephemeral P-256
 * key, agrees a secret with the device's public key, derives an AES key from it and seals the root
 * key. Opening picks the identity's grant and repeats the agreement from the other side. Both
 * directions share one key derivation and one associated data builder, so changing the input of
 * either makes stored grants unopenable.
 */
#include "core/vault/device_grant.hpp"

#include <algorithm>
#include <array>

#include "core/shared/strict_base64url.hpp"
#include "support/codec.hpp"
#include "support/crypto/gcm.hpp"
#include "support/crypto/hash.hpp"
#include "support/crypto/p256.hpp"

namespace tolvane::core {
namespace {

// Both names are stored in the grant and bound by its seal. Opening does not branch on them; an
// altered name shows up as a failed authentication.
constexpr std::string_view kGrantKdf = "ecdh-p256-hkdf-sha-256";
constexpr std::string_view kGrantCipher = "aes-256-gcm";

// The four texts of the device that the associated data binds.
struct GrantedDevice {
  std::string_view device_id;
  std::string_view created_at;
  std::string_view encryption_public_key;
  std::string_view signing_public_key;
};

// The order of these texts is part of the sealed format. The ciphertext is left out because the
// seal needs these bytes before it exists.
std::vector<std::uint8_t> grant_aad(std::string_view vault_id, const GrantedDevice& d, const DeviceRootGrantV3& g) {
  return encode_transcript(
      labels::kDeviceRootGrant,
      {as_bytes(vault_id), as_bytes(d.device_id), as_bytes(d.created_at), as_bytes(d.encryption_public_key),
       as_bytes(d.signing_public_key), as_bytes(g.kdf.view()), as_bytes(g.ephemeral_public_key.view()),
       as_bytes(g.hkdf_salt.view()), as_bytes(g.cipher.view()), as_bytes(g.nonce.view())});
}

}  // namespace

Result<crypto::Key32, CoreError> derive_device_grant_key(ByteSpan shared_secret, std::string_view vault_id,
                                                         std::string_view device_id, ByteSpan salt) {
  // The info text runs label, vault id, label, device id, so the same secret and salt give a
  // different key for another vault or device.
  SecureString info(labels::kDeviceGrantInfo);
  info.append(vault_id);
  info.append(labels::kDeviceGrantInfoDevice);
  info.append(device_id);
  auto key = crypto::hkdf_sha256_key(shared_secret, salt, as_bytes(info.view()));
  if (!key) return fail(CoreError::crypto());
  return std::move(*key);
}

// Serves the sealing side, when only the descriptor exists. The grant receives clones of the same
// four texts, so stored_device_grant_aad later rebuilds identical bytes.
std::vector<std::uint8_t> new_device_grant_aad(std::string_view vault_id, const DeviceDescriptor& device,
                                               const DeviceRootGrantV3& root_grant) {
  return grant_aad(vault_id,
                   {device.device_id.view(), device.created_at.view(), device.encryption_public_key.view(),
                    device.signing_public_key.view()},
                   root_grant);
}

std::vector<std::uint8_t> stored_device_grant_aad(std::string_view vault_id, const DeviceGrantV3& grant,
                                                  const DeviceRootGrantV3& root_grant) {
  return grant_aad(vault_id,
                   {grant.device_id.view(), grant.created_at.view(), grant.encryption_public_key.view(),
                    grant.signing_public_key.view()},
                   root_grant);
}

Result<DeviceGrantV3, CoreError> grant_root_key_to_device(const RootKey& root_key, std::string_view vault_id,
                                                          const DeviceDescriptor& device, RandomSource& random) {
  if (auto checked = check_enrollment_device_keys(device); !checked) return fail(std::move(checked).error());
  auto spki = decode_base64url_strict(device.encryption_public_key.view());
  if (!spki) return fail(spki.error());
  auto device_key = crypto::parse_p256_public_key(*spki);
  if (!device_key) return fail(CoreError::crypto());

  // The ephemeral private key lives only for this call. The grant stores its public half, which
  // the device needs to reach the same shared secret.
  auto ephemeral = crypto::generate_p256_private_key(random);
  if (!ephemeral) return fail(ephemeral.error());
  auto ephemeral_public = crypto::p256_public_key(*ephemeral);
  if (!ephemeral_public) return fail(CoreError::crypto());
  auto shared = crypto::p256_ecdh(*ephemeral, *device_key);
  if (!shared) return fail(CoreError::crypto());

  std::array<std::uint8_t, 32> salt{};
  std::array<std::uint8_t, crypto::kGcmNonceSize> nonce{};
  // The nonce is drawn only once the salt has succeeded. A failed draw must end here, before the
  // zero-initialised arrays can be used.
  if (!random.fill(salt) || !random.fill(nonce)) return fail(CoreError::random_failure());

  // The ciphertext stays empty until the seal is done. The other five fields must be final here,
  // because the associated data is read from them.
  DeviceRootGrantV3 root_grant{SecureString(kGrantKdf),        encode_public_key_text(*ephemeral_public),
                               base64url_encode_secret(salt),  SecureString(kGrantCipher),
                               base64url_encode_secret(nonce), {}};
  auto key = derive_device_grant_key(*shared, vault_id, device.device_id.view(), salt);
  if (!key) return fail(key.error());
  auto sealed = crypto::aes256_gcm_seal(*key, nonce, new_device_grant_aad(vault_id, device, root_grant), root_key);
  if (!sealed) return fail(CoreError::crypto());
  root_grant.ciphertext = base64url_encode_secret(*sealed);

  // The key texts are cloned, not encoded anew: they are matched and authenticated as text, so
  // another spelling of the same key would not open.
  return DeviceGrantV3{device.device_id.clone(),
                       SecureString(std::string_view("active")),
                       device.created_at.clone(),
                       std::nullopt,
                       device.encryption_public_key.clone(),
                       device.signing_public_key.clone(),
                       std::move(root_grant)};
}

const DeviceGrantV3* find_device_grant_by_id(std::span<const DeviceGrantV3> grants, std::string_view device_id) {
  const auto found = std::find_if(grants.begin(), grants.end(),
                                  [&](const DeviceGrantV3& g) { return g.device_id.view() == device_id; });
  // Points into the caller's list, so it holds only until that list is resized or released.
  return found == grants.end() ? nullptr : &*found;
}

const DeviceGrantV3* find_active_device_grant(std::span<const DeviceGrantV3> grants, const DeviceIdentity& identity) {
  const DeviceGrantV3* grant = find_device_grant_by_id(grants, identity.device_id.view());
  // The null test must stay first, as the later operands dereference the grant. Only the first
  // grant with the id counts: if that one is not active, a later duplicate is not tried.
  const bool usable = grant != nullptr && grant->status.view() == "active" && grant->root_key_grant &&
                      grant->encryption_public_key.view() == identity.encryption_public_key.view() &&
                      grant->signing_public_key.view() == identity.signing_public_key.view();
  return usable ? grant : nullptr;
}

Result<RootKey, CoreError> open_device_grant(std::string_view vault_id, std::span<const DeviceGrantV3> grants,
                                             const DeviceIdentity& identity) {
  const DeviceGrantV3* grant = find_active_device_grant(grants, identity);
  if (grant == nullptr) return fail(CoreError::generic_unlock());
  const DeviceRootGrantV3& root_grant = *grant->root_key_grant;

  auto ephemeral_spki = decode_base64url_strict(root_grant.ephemeral_public_key.view());
  if (!ephemeral_spki) return fail(ephemeral_spki.error());
  auto ephemeral = crypto::parse_p256_public_key(*ephemeral_spki);
  if (!ephemeral) return fail(CoreError::corrupt_vault());
  // The device's secret with the ephemeral public key gives the same value the granting side got
  // from the ephemeral secret with the device's public key.
  auto shared = crypto::p256_ecdh(identity.encryption_secret, *ephemeral);
  if (!shared) return fail(CoreError::crypto());
  auto salt = decode_base64url_strict(root_grant.hkdf_salt.view());
  if (!salt) return fail(salt.error());
  auto nonce = decode_base64url_strict(root_grant.nonce.view());
  if (!nonce) return fail(nonce.error());
  auto key = derive_device_grant_key(*shared, vault_id, grant->device_id.view(), *salt);
  if (!key) return fail(key.error());
  auto gcm = crypto::Aes256Gcm::create(*key);
  if (!gcm) return fail(CoreError::crypto());
  if (nonce->size() != crypto::kGcmNonceSize) return fail(CoreError::corrupt_vault());
  auto ciphertext = decode_base64url_strict(root_grant.ciphertext.view());
  if (!ciphertext) return fail(ciphertext.error());
  auto plaintext = gcm->open(*nonce, stored_device_grant_aad(vault_id, *grant, root_grant), *ciphertext);
  // Only a cipher failure keeps its own error. Other open errors get the same answer as a missing
  // grant.
  if (!plaintext) {
    return fail(plaintext.error() == crypto::GcmOpenError::Crypto ? CoreError::crypto() : CoreError::generic_unlock());
  }
  // The span below takes 32 bytes whatever the plaintext's length, so a wrong size is refused
  // first, even when the seal authenticated.
  if (plaintext->size() != RootKey::size()) return fail(CoreError::corrupt_vault());
  return RootKey(std::span<const std::uint8_t, 32>(plaintext->data(), 32));
}

}  // namespace tolvane::core
