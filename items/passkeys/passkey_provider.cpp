/*
 * Lists the active passkeys of a vault document and signs an assertion with a named passkey,
 * leaving the document as it is. The index and the query share one walk; the query adds a filter
 * on relying party and credential ids. The assertion takes its own path: it checks the request,
 * finds one item by its id, reads that item's passkeys in place, matches the named one against the
 * request and hands it to the signer. Stored records are borrowed from the document, which must
 * stay alive and unchanged during a call.
 */
#include "items/passkeys/passkey_provider.hpp"

#include <optional>

#include "core/document/document_view.hpp"
#include "core/document/passkey_checks.hpp"
#include "core/passkey/passkey_credential.hpp"
#include "items/passkeys/passkey_reading.hpp"
#include "support/api_errors.hpp"
#include "support/codec.hpp"

namespace tolvane::items {
namespace {

// The query's test; none for the index.
struct CandidateFilter {
  std::string_view rp_id;
  // Borrowed, like the text above, so the set must outlive the filter.
  const CredentialIdSet& allowed;

  bool keeps(const core::VaultPasskeyRef& p) const noexcept {
    // An empty set means the request named no credentials, so the relying party alone decides.
    // Both comparisons are on exact text.
    return p.rp_id == rp_id && (allowed.empty() || allowed.contains(p.credential_id));
  }
};

JsonValue write_summary(const SecureString& item_id, const SecureString& item_name, const core::VaultPasskeyRef& p) {
  return JsonValue(JsonObject::from_members(passkey_summary_members(item_id, item_name, p)));
}

// Every item outside the trash is read, whether or not a passkey of it is
// kept; only the kept active passkeys are copied into summaries.
Result<JsonArray, ApiError> collect_candidates(const core::TolvaneVaultPlaintext& document,
                                               const CandidateFilter* filter) {
  JsonArray out;
  auto walked = walk_live_passkeys(
      document, [&](const SecureString& id, const SecureString& name, const core::VaultPasskeyRef& p) {
        // The state is tested before the filter, so the index and the query leave out inactive
        // passkeys alike.
        if (p.state == "active" && (!filter || filter->keeps(p))) out.push_back(write_summary(id, name, p));
      });
  // One unreadable item fails the whole call; the summaries gathered before it are dropped, not
  // returned as a short list.
  if (!walked) return fail(walked.error());
  return out;
}

JsonValue write_assertion(const core::PasskeyAssertion& a) {
  JsonObject::Members members;
  // The five names go in bytewise order, capitals before small letters, which puts signCount ahead
  // of signature.
  members.reserve(5);
  members.emplace_back(SecureString(std::string_view("authenticatorData")), JsonValue(a.authenticator_data.clone()));
  members.emplace_back(SecureString(std::string_view("credentialId")), JsonValue(a.credential_id.clone()));
  members.emplace_back(SecureString(std::string_view("signCount")), JsonValue(std::uint64_t{a.sign_count}));
  members.emplace_back(SecureString(std::string_view("signature")), JsonValue(a.signature.clone()));
  members.emplace_back(SecureString(std::string_view("userHandle")), JsonValue(a.user_handle.clone()));
  return JsonValue(JsonObject::from_members(std::move(members)));
}

// The first item that is an object with members whose `id` is the text
// `item_id`; other elements are passed over.
const JsonValue* find_assert_item(const core::TolvaneVaultPlaintext& document, std::string_view item_id) noexcept {
  for (const JsonValue& item : document.items) {
    if (!is_passkey_walk_item(item)) continue;
    // The id can be absent, hence the null test before the comparison.
    const SecureString* id = doc::ItemView(item).id();
    if (id && id->view() == item_id) return &item;
  }
  return nullptr;
}

}  // namespace

Result<JsonArray, ApiError> handle_passkey_provider_index(const core::TolvaneVaultPlaintext& document) {
  return collect_candidates(document, nullptr);
}

Result<JsonArray, ApiError> handle_passkey_provider_query(const core::TolvaneVaultPlaintext& document,
                                                          std::string_view rp_id,
                                                          std::span<const SecureString> allowed_credential_ids) {
  if (!core::validate_relying_party_id(rp_id)) return fail(api_errors::invalid_passkey_request);
  auto allowed = parse_credential_id_set(allowed_credential_ids);
  if (!allowed) return fail(allowed.error());
  // The filter points into `allowed`, which stays on this frame until the walk is done.
  const CandidateFilter filter{rp_id, *allowed};
  return collect_candidates(document, &filter);
}

Result<JsonValue, ApiError> handle_passkey_provider_assert(const core::TolvaneVaultPlaintext& document,
                                                           const PasskeyAssertRequest& request) {
  if (!core::validate_relying_party_id(request.rp_id)) return fail(api_errors::invalid_passkey_request);
  // The request is checked in full before the document is searched, so a malformed one gets the
  // same answer whether or not the passkey exists.
  auto allowed = parse_credential_id_set(request.allowed_credential_ids);
  if (!allowed) return fail(allowed.error());
  if (request.item_id.empty() || request.passkey_id.empty()) return fail(api_errors::invalid_passkey_request);
  const std::optional<SecureBytes> client_data_hash = base64url_decode(request.client_data_hash);
  // The size is tested on the decoded bytes, not on the text's length.
  if (!client_data_hash || client_data_hash->size() != core::kClientDataHashSize)
    return fail(api_errors::invalid_passkey_request);

  const JsonValue* item = find_assert_item(document, request.item_id);
  // The search stops at the first item with this id. If that one is in the trash the answer is not
  // found, even when a later item carries the same id.
  if (!item || doc::ItemView(*item).in_trash()) return fail(api_errors::passkey_not_found);
  auto passkeys = read_item_passkeys(*item);
  if (!passkeys) return fail(passkeys.error());
  // Points into the `passkeys` vector, so the vector must stay untouched until the signing is
  // done.
  const core::VaultPasskeyRef* passkey = nullptr;
  for (const core::VaultPasskeyRef& p : *passkeys) {
    if (p.id == request.passkey_id) {
      passkey = &p;
      break;
    }
  }
  if (!passkey) return fail(api_errors::passkey_not_found);
  if (passkey->rp_id != request.rp_id) return fail(api_errors::passkey_match_required);
  // The passkey exists but does not fit the request, which is a different error from not found. An
  // empty set puts no limit on the credential.
  if (!allowed->empty() && !allowed->contains(passkey->credential_id)) return fail(api_errors::passkey_match_required);

  auto assertion = core::sign_passkey_assertion(*passkey, *client_data_hash, true);
  if (!assertion) {
    // A refusal of the stored record is the request's; a signer that fails is not.
    if (assertion.error().kind == CoreErrorKind::InvalidInput) return fail(api_errors::invalid_passkey_request);
    return fail(api_errors::bridge_failed);
  }
  return write_assertion(*assertion);
}

}  // namespace tolvane::items
