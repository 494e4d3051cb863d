/*
 * Creates P-256 passkeys and signs login assertions with stored ones. Creation checks the request,
 * draws the key and the IDs, fills the record, puts it through the stored-passkey check and only
 * then derives the registration data from it. Signing checks the stored record and the conditions
 * of use, then signs the authenticator data joined with the client data hash. Neither saves
 * anything: the new record is the caller's to store.
 */
#include "core/passkey/passkey_credential.hpp"

#include <array>

#include "core/document/passkey_checks.hpp"
#include "core/document/text_checks.hpp"
#include "core/passkey/authenticator_data.hpp"
#include "support/codec.hpp"
#include "support/crypto/p256.hpp"
#include "support/random_source.hpp"

namespace tolvane::core {
namespace {

// Sizes of the raw random bytes. As unpadded base64url, the form the record keeps, they become 43
// and 22 characters.
constexpr std::size_t kNewCredentialIdSize = 32;
constexpr std::size_t kNewPasskeyIdSize = 16;

}  // namespace

Result<NewPasskeyCredential, CoreError> create_passkey_credential(const PasskeyCreationRequest& request,
                                                                  RandomSource& random) {
  // Has to be refused here, because the authenticator data built below states that the user was
  // verified without looking at the request. All request checks come before any randomness is
  // drawn.
  if (!request.user_verified) return fail(invalid_passkey("local user verification is required"));
  if (!check_text_length(request.username.view(), true) || !check_text_length(request.user_display_name.view(), true) ||
      !check_text_length(request.created_at.view(), false))
    return fail(invalid_passkey("creation metadata"));
  if (auto r = validate_relying_party_id(request.rp_id.view()); !r) return fail(std::move(r).error());
  // The bounds of 1 and 64 apply to the decoded bytes, not the text: 64 bytes take 86 characters.
  // The result serves only as a check; the record keeps the text of the request.
  if (auto r = decode_passkey_bytes(request.user_handle.view(), 1, 64, "user handle"); !r)
    return fail(std::move(r).error());

  auto key = crypto::generate_p256_private_key(random);
  if (!key) return fail(key.error());
  auto pkcs8 = crypto::encode_p256_private_key(*key);
  auto public_key = crypto::p256_public_key(*key);
  if (!pkcs8 || !public_key) return fail(CoreError::crypto());

  std::array<std::uint8_t, kNewCredentialIdSize> credential_id{};
  std::array<std::uint8_t, kNewPasskeyIdSize> passkey_id{};
  // An array left unfilled would still be all zeros and give different passkeys the same ID, so a
  // failed draw ends the creation.
  if (!random.fill(credential_id) || !random.fill(passkey_id)) return fail(CoreError::random_failure());

  NewPasskeyCredential out;
  VaultPasskey& p = out.passkey;
  p.id = SecureString(std::string_view(base64url_encode(passkey_id)));
  p.credential_id = SecureString(std::string_view(base64url_encode(credential_id)));
  p.rp_id = request.rp_id.clone();
  p.username = request.username.clone();
  p.user_display_name = request.user_display_name.clone();
  p.user_handle = request.user_handle.clone();
  p.key = base64url_encode_secret(*pkcs8);
  p.algorithm = kCoseEs256;
  p.created_at = request.created_at.clone();
  p.updated_at = p.created_at.clone();
  p.state = SecureString(std::string_view("active"));
  // Both flags go into the authenticator data, now and in each later assertion. WebAuthn expects
  // backup eligibility to stay as it was at registration, so it must not be edited in a stored
  // record.
  p.backup_eligible = true;
  p.backup_state = false;
  p.sign_count = 0;
  // The finished record is checked as a stored one before anything is derived from it, so a record
  // that would be refused later is never returned.
  if (auto r = check_stored_passkey(p); !r) return fail(std::move(r).error());

  const auto cose = encode_cose_p256_key(*public_key);
  // Takes the raw ID bytes, not the base64url text in the record. The attestation object below
  // wraps this same buffer, so both outputs describe the same credential.
  const auto authenticator_data = build_creation_authenticator_data(p, credential_id, cose);
  out.public_key_cose = base64url_encode_secret(cose);
  out.authenticator_data = base64url_encode_secret(authenticator_data);
  out.attestation_object = base64url_encode_secret(build_none_attestation_object(authenticator_data));
  return out;
}

Result<PasskeyAssertion, CoreError> sign_passkey_assertion(const VaultPasskeyRef& passkey, ByteSpan client_data_hash,
                                                           bool user_verified) {
  // The record and its key are checked before the conditions of use, so a malformed passkey is
  // reported as such even when the user was not verified.
  if (auto r = check_stored_passkey_members(passkey); !r) return fail(std::move(r).error());
  auto key = stored_passkey_private_key(passkey);
  if (!key) return fail(std::move(key).error());
  if (!user_verified) return fail(invalid_passkey("local user verification is required"));
  // Only the exact text "active", which creation writes, may sign; any other state is refused.
  if (passkey.state != "active") return fail(invalid_passkey("credential is hidden"));
  // The hash is copied into a fixed array below, so a longer one would run past its end and a
  // shorter one would leave zeros in the signed message.
  if (client_data_hash.size() != kClientDataHashSize) return fail(invalid_passkey("client data hash"));

  auto signer = key->public_key ? crypto::P256SigningKey::create(key->key, *key->public_key)
                                : crypto::P256SigningKey::create(key->key);
  if (!signer) return fail(CoreError::crypto());
  const auto authenticator_data = build_assertion_authenticator_data(passkey);
  std::array<std::uint8_t, kAssertionAuthenticatorDataSize + kClientDataHashSize> message{};
  // WebAuthn signs the authenticator data followed by the client data hash. The relying party
  // rebuilds the same sequence, so neither the order nor a byte may change.
  std::copy(authenticator_data.begin(), authenticator_data.end(), message.begin());
  std::copy(client_data_hash.begin(), client_data_hash.end(), message.begin() + kAssertionAuthenticatorDataSize);
  auto signature = signer->sign_der(message);
  // Wiped before the signature is tested, so the failure return is covered too.
  secure_wipe(message.data(), message.size());
  if (!signature) return fail(CoreError::crypto());

  PasskeyAssertion out;
  out.credential_id = SecureString(passkey.credential_id);
  out.user_handle = SecureString(passkey.user_handle);
  // These must be the very bytes that were signed; building them anew from a changed record would
  // make the signature fail.
  out.authenticator_data = base64url_encode_secret(authenticator_data);
  out.signature = base64url_encode_secret(*signature);
  // Matches the counter of 0 inside the signed data; passkey.sign_count is not used here.
  out.sign_count = 0;
  return out;
}

}  // namespace tolvane::core
