/*
 * Registers a new passkey by checking the request, generating the credential and handing a login
 * item that holds it to handle_item_create, which returns the new document. The checks made here,
 * the search for excluded credentials among them, come before the clock reading and the key
 * generation, so a request they refuse draws nothing from the random source. The input document is
 * const throughout, and a failing step leaves the caller with an error and no partial result.
 */
#include "items/passkeys/passkey_creation.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "core/document/members.hpp"
#include "core/document/passkey_checks.hpp"
#include "core/passkey/passkey_credential.hpp"
#include "items/item_services.hpp"
#include "items/passkeys/passkey_reading.hpp"
#include "support/api_errors.hpp"
#include "support/codec.hpp"
#include "support/text.hpp"

namespace tolvane::items {
namespace {

// Upper bound of the request's algorithm list; the lower bound is one, since the list must contain
// ES256.
constexpr std::size_t kMaxSupportedAlgorithms = 64;

// True when an item (trashed ones and passkeys in every state included) holds
// a passkey of `rp_id` whose credential id is excluded. A malformed item ends
// the walk with invalid_passkey_request.
Result<bool, ApiError> holds_excluded_credential(const core::TolvaneVaultPlaintext& document, std::string_view rp_id,
                                                 const CredentialIdSet& excluded) {
  for (const JsonValue& item : document.items) {
    // A malformed item is reported only when it stands before the first match, because the walk
    // returns at once on a match.
    auto passkeys = read_item_passkeys(item);
    if (!passkeys) return fail(passkeys.error());
    for (const core::VaultPasskeyRef& p : *passkeys)
      if (p.rp_id == rp_id && excluded.contains(p.credential_id)) return true;
  }
  return false;
}

// The new login item; `matchSubdomains` false, so the item's one address is
// matched by its exact host.
JsonValue new_login_item(const core::VaultPasskey& passkey) {
  SecureString url(std::string_view("https://"));
  url.append(passkey.rp_id.view());
  // The display name arrives trimmed, so one made of blanks is empty here and the username names
  // the item instead. For example, display name "  " and username "ann" give the name "ann".
  const std::string_view name =
      passkey.user_display_name.empty() ? passkey.username.view() : passkey.user_display_name.view();
  JsonArray passkeys;
  passkeys.push_back(JsonValue(core::write_vault_passkey(passkey)));
  JsonObject item;
  item.set(member::kName, JsonValue(name));
  item.set(member::kType, JsonValue(std::string_view("login")));
  item.set(member::kUsername, JsonValue(passkey.username.clone()));
  item.set(member::kPassword, JsonValue(std::string_view()));
  item.set(member::kUrl, JsonValue(std::move(url)));
  item.set(member::kMatchSubdomains, JsonValue(false));
  item.set(member::kPasskeys, JsonValue(std::move(passkeys)));
  return JsonValue(std::move(item));
}

// Clones the six values, so `created` stays whole, and puts nothing else of the passkey into the
// registration.
JsonValue write_registration(const core::NewPasskeyCredential& created) {
  JsonObject::Members members;
  members.reserve(6);
  auto add = [&](std::string_view name, const SecureString& value) {
    members.emplace_back(SecureString(name), JsonValue(value.clone()));
  };
  add("attestationObject", created.attestation_object);
  add("authenticatorData", created.authenticator_data);
  add("credentialId", created.passkey.credential_id);
  add("passkeyId", created.passkey.id);
  add("publicKeyCose", created.public_key_cose);
  add("userHandle", created.passkey.user_handle);
  return JsonValue(JsonObject::from_members(std::move(members)));
}

}  // namespace

Result<PasskeyCreation, ApiError> handle_passkey_provider_create(const core::TolvaneVaultPlaintext& document,
                                                                 const PasskeyCreateRequest& request,
                                                                 const ServiceContext& context) {
  if (!core::validate_relying_party_id(request.rp_id)) return fail(api_errors::invalid_passkey_request);
  // Trimmed before the test, so a name made of blanks is refused, and the trimmed text is the one
  // passed on.
  const std::string_view username = trim_unicode_whitespace(request.username);
  if (username.empty()) return fail(api_errors::invalid_passkey_request);
  const auto& algorithms = request.supported_algorithms;
  if (algorithms.empty() || algorithms.size() > kMaxSupportedAlgorithms ||
      std::find(algorithms.begin(), algorithms.end(), core::kCoseEs256) == algorithms.end())
    return fail(api_errors::invalid_passkey_request);
  auto excluded = parse_credential_id_set(request.excluded_credential_ids);
  if (!excluded) return fail(excluded.error());
  // With nothing excluded the walk is skipped, and with it the refusal of malformed items.
  if (!excluded->empty()) {
    auto held = holds_excluded_credential(document, request.rp_id, *excluded);
    if (!held) return fail(held.error());
    if (*held) return fail(api_errors::passkey_credential_excluded);
  }
  {
    // The hash is checked for encoding and size only; the decoded bytes end with this scope and
    // take no part in what follows.
    const std::optional<SecureBytes> client_data_hash = base64url_decode(request.client_data_hash);
    if (!client_data_hash || client_data_hash->size() != core::kClientDataHashSize)
      return fail(api_errors::invalid_passkey_request);
  }

  auto created_at = passkey_edit_time(context);
  if (!created_at) return fail(created_at.error());
  core::PasskeyCreationRequest creation{SecureString(request.rp_id),
                                        SecureString(username),
                                        SecureString(trim_unicode_whitespace(request.user_display_name)),
                                        SecureString(request.user_handle),
                                        SecureString(std::string_view(*created_at)),
                                        true};
  auto created = core::create_passkey_credential(creation, context.random);
  if (!created) {
    // A refusal of the request's values is the request's; a failed draw or a
    // key that cannot be encoded is not.
    if (created.error().kind == CoreErrorKind::InvalidInput) return fail(api_errors::invalid_passkey_request);
    return fail(api_errors::bridge_failed);
  }

  // The item is built from a const reference to the passkey, so `created` can still supply the
  // registration below.
  auto written = handle_item_create(document, new_login_item(created->passkey), context);
  if (!written) return fail(written.error());
  return PasskeyCreation{std::move(written->document), write_registration(*created), std::move(written->entry)};
}

}  // namespace tolvane::items
