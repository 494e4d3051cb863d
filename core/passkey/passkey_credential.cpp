#include "core/passkey/passkey_credential.hpp"

#include <array>

#include "core/document/text_checks.hpp"
#include "core/passkey/authenticator_data.hpp"
#include "support/codec.hpp"
#include "support/crypto/hash.hpp"
#include "support/crypto/p256.hpp"
#include "support/text.hpp"

namespace tolvane::core {
namespace {

constexpr std::size_t kMaxRpIdUnits = 253;
constexpr std::size_t kMaxLabelLength = 63;
constexpr std::int64_t kCoseEs256 = -7;
constexpr std::size_t kClientDataHashSize = 32;
constexpr std::size_t kNewCredentialIdSize = 32;
constexpr std::size_t kNewPasskeyIdSize = 16;

CoreError refused(std::string_view detail) {
  std::string text = "invalid passkey: ";
  text.append(detail);
  return CoreError::invalid_input(std::move(text));
}

bool is_ascii_letter_or_digit(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_digits(std::string_view label) noexcept {
  if (label.empty()) return false;
  for (char c : label)
    if (c < '0' || c > '9') return false;
  return true;
}

bool valid_label(std::string_view label) noexcept {
  if (label.empty() || label.size() > kMaxLabelLength) return false;
  if (!is_ascii_letter_or_digit(label.front()) || !is_ascii_letter_or_digit(label.back())) return false;
  for (char c : label)
    if (!is_ascii_letter_or_digit(c) && c != '-') return false;
  return true;
}

bool relying_party_id_ok(std::string_view id) noexcept {
  if (id.empty() || utf16_length(id) > kMaxRpIdUnits) return false;
  for (char c : id)
    if ((c >= 'A' && c <= 'Z') || c == '/' || c == ':') return false;
  if (id.front() == '.' || id.back() == '.') return false;
  if (id == "localhost") return true;
  std::size_t labels = 0;
  bool all_digits = true;
  for (std::size_t start = 0;;) {
    const std::size_t dot = id.find('.', start);
    const std::string_view label =
        id.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    ++labels;
    all_digits = all_digits && is_digits(label);
    if (!valid_label(label)) return false;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return labels >= 2 && !all_digits;
}

bool stored_metadata_ok(const VaultPasskey& p) noexcept {
  return check_text_length(p.id.view(), false) && check_text_length(p.username.view(), true) &&
         check_text_length(p.user_display_name.view(), true) && check_text_length(p.created_at.view(), false) &&
         check_text_length(p.updated_at.view(), false) && p.algorithm == kCoseEs256 &&
         (p.state.view() == "active" || p.state.view() == "hidden") && p.sign_count == 0 &&
         (!p.backup_state || p.backup_eligible);
}

// The stored key as a private key; "private key" on any refusal.
Result<crypto::P256PrivateKey, CoreError> stored_private_key(const VaultPasskey& p) {
  auto der = decode_passkey_bytes(p.key.view(), 64, 512, "private key");
  if (!der) return fail(std::move(der).error());
  auto key = crypto::parse_p256_private_key(*der);  // der is wiped when it goes
  if (!key) return fail(refused("private key"));
  return std::move(key).value();
}

}  // namespace

Status<CoreError> validate_relying_party_id(std::string_view rp_id) {
  if (!relying_party_id_ok(rp_id)) return fail(refused("relying party ID"));
  return ok_value;
}

Result<SecureBytes, CoreError> decode_passkey_bytes(std::string_view text, std::size_t min_length,
                                                    std::size_t max_length, std::string_view detail) {
  auto bytes = base64url_decode(text);
  if (!bytes || bytes->size() < min_length || bytes->size() > max_length) return fail(refused(detail));
  return std::move(*bytes);
}

Status<CoreError> check_stored_passkey(const VaultPasskey& p) {
  if (!stored_metadata_ok(p)) return fail(refused("metadata"));
  if (!relying_party_id_ok(p.rp_id.view())) return fail(refused("relying party ID"));
  if (auto r = decode_passkey_bytes(p.credential_id.view(), 1, 1023, "credential ID"); !r)
    return fail(std::move(r).error());
  if (auto r = decode_passkey_bytes(p.user_handle.view(), 1, 64, "user handle"); !r) return fail(std::move(r).error());
  if (auto r = stored_private_key(p); !r) return fail(std::move(r).error());
  return ok_value;
}

Result<NewPasskeyCredential, CoreError> create_passkey_credential(const PasskeyCreationRequest& request,
                                                                  RandomSource& random) {
  if (!request.user_verified) return fail(refused("local user verification is required"));
  if (!check_text_length(request.username.view(), true) || !check_text_length(request.user_display_name.view(), true) ||
      !check_text_length(request.created_at.view(), false))
    return fail(refused("creation metadata"));
  if (auto r = validate_relying_party_id(request.rp_id.view()); !r) return fail(std::move(r).error());
  if (auto r = decode_passkey_bytes(request.user_handle.view(), 1, 64, "user handle"); !r)
    return fail(std::move(r).error());

  auto key = crypto::generate_p256_private_key(random);
  if (!key) return fail(key.error());
  auto pkcs8 = crypto::encode_p256_private_key(*key);
  auto public_key = crypto::p256_public_key(*key);
  if (!pkcs8 || !public_key) return fail(CoreError::crypto());

  std::array<std::uint8_t, kNewCredentialIdSize> credential_id{};
  std::array<std::uint8_t, kNewPasskeyIdSize> passkey_id{};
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
  p.backup_eligible = true;
  p.backup_state = false;
  p.sign_count = 0;
  if (auto r = check_stored_passkey(p); !r) return fail(std::move(r).error());

  const auto cose = encode_cose_p256_key(*public_key);
  const auto authenticator_data = build_creation_authenticator_data(p, credential_id, cose);
  out.public_key_cose = base64url_encode_secret(cose);
  out.authenticator_data = base64url_encode_secret(authenticator_data);
  out.attestation_object = base64url_encode_secret(build_none_attestation_object(authenticator_data));
  return out;
}

Result<PasskeyAssertion, CoreError> sign_passkey_assertion(const VaultPasskey& passkey, ByteSpan client_data_hash,
                                                           bool user_verified) {
  if (auto r = check_stored_passkey(passkey); !r) return fail(std::move(r).error());
  if (!user_verified) return fail(refused("local user verification is required"));
  if (passkey.state.view() != "active") return fail(refused("credential is hidden"));
  if (client_data_hash.size() != kClientDataHashSize) return fail(refused("client data hash"));
  auto key = stored_private_key(passkey);
  if (!key) return fail(std::move(key).error());

  const auto authenticator_data = build_assertion_authenticator_data(passkey);
  std::array<std::uint8_t, kAssertionAuthenticatorDataSize + kClientDataHashSize> message{};
  std::copy(authenticator_data.begin(), authenticator_data.end(), message.begin());
  std::copy(client_data_hash.begin(), client_data_hash.end(), message.begin() + kAssertionAuthenticatorDataSize);
  auto signature = crypto::sign_p256_sha256(*key, message);
  if (!signature) return fail(refused("private key"));

  PasskeyAssertion out;
  out.credential_id = passkey.credential_id.clone();
  out.user_handle = passkey.user_handle.clone();
  out.authenticator_data = base64url_encode_secret(authenticator_data);
  out.signature = base64url_encode_secret(*signature);
  out.sign_count = 0;
  return out;
}

}  // namespace tolvane::core
