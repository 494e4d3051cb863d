/*
 * Checks the credential ids and user handles that requests send, and reads an item's stored
 * passkeys for the provider and the walk over live items. The ids are validated and sorted once
 * into a set, which then answers lookups by binary search. A bad id and an unreadable stored
 * passkey end in the same error, so callers cannot tell them apart by it.
 */
#include "items/passkeys/passkey_reading.hpp"

#include <algorithm>

#include "core/document/members.hpp"
#include "items/item_request.hpp"
#include "support/api_errors.hpp"
#include "support/codec.hpp"

namespace tolvane::items {
namespace {

constexpr std::size_t kMaxCredentialIds = 1024;
constexpr std::size_t kMaxCredentialIdBytes = 1023;
constexpr std::size_t kMaxUserHandleBytes = 64;

// Strict unpadded base64url of 1 to `max` bytes; the decoded bytes are wiped.
bool decodes_to_at_most(std::string_view text, std::size_t max) {
  const std::optional<SecureBytes> bytes = base64url_decode(text);
  // Text that decodes to no bytes is refused too, so an empty id or handle does not pass.
  return bytes && !bytes->empty() && bytes->size() <= max;
}

}  // namespace

bool is_passkey_walk_item(const JsonValue& item) noexcept {
  const JsonObject* object = item.as_object();
  return object != nullptr && !object->empty();
}

Result<std::vector<core::VaultPasskeyRef>, ApiError> read_item_passkeys(const JsonValue& item) {
  const JsonObject* object = item.as_object();
  if (!object) return fail(api_errors::invalid_passkey_request);
  const JsonValue* passkeys = object->find(member::kPasskeys);
  if (!passkeys) return std::vector<core::VaultPasskeyRef>();
  auto read = core::read_vault_passkey_refs(*passkeys);
  if (!read) return fail(api_errors::invalid_passkey_request);
  return std::move(*read);
}

bool CredentialIdSet::contains(std::string_view id) const noexcept {
  // Binary search needs the order that parse_credential_id_set leaves; any other way of filling
  // `ids_` must sort it the same way.
  return std::binary_search(ids_.begin(), ids_.end(), id);
}

Result<CredentialIdSet, ApiError> parse_credential_id_set(std::span<const SecureString> ids) {
  // Counted before duplicates are removed: 1,025 copies of one id are refused.
  if (ids.size() > kMaxCredentialIds) return fail(api_errors::invalid_passkey_request);
  CredentialIdSet set;
  set.ids_.reserve(ids.size());
  for (const SecureString& id : ids) {
    if (!decodes_to_at_most(id.view(), kMaxCredentialIdBytes)) return fail(api_errors::invalid_passkey_request);
    // Keeps a view, not a copy, so the request's strings must outlive the set.
    set.ids_.push_back(id.view());
  }
  // Sorting brings equal texts together, which the duplicate removal relies on: Zg, YQ, Zg becomes
  // YQ, Zg, Zg and then YQ, Zg.
  std::sort(set.ids_.begin(), set.ids_.end());
  set.ids_.erase(std::unique(set.ids_.begin(), set.ids_.end()), set.ids_.end());
  return set;
}

Status<ApiError> check_user_handle(std::string_view user_handle) {
  if (!decodes_to_at_most(user_handle, kMaxUserHandleBytes)) return fail(api_errors::invalid_passkey_request);
  return ok_value;
}

Result<std::string, ApiError> passkey_edit_time(const ServiceContext& context) {
  if (context.now.unix_ms < 0) return fail(api_errors::bridge_failed);
  return now_timestamp(context.now);
}

JsonObject::Members passkey_summary_members(const SecureString& item_id, const SecureString& item_name,
                                            const core::VaultPasskeyRef& p, std::size_t extra) {
  JsonObject::Members members;
  // Eight members are added below; a caller that appends more passes their number as `extra` to
  // avoid a reallocation.
  members.reserve(8 + extra);
  auto add = [&](std::string_view name, std::string_view value) {
    members.emplace_back(SecureString(name), JsonValue(value));
  };
  add("credentialId", p.credential_id);
  add("itemId", item_id.view());
  add("itemName", item_name.view());
  add("passkeyId", p.id);
  add("rpId", p.rp_id);
  add("userDisplayName", p.user_display_name);
  add("userHandle", p.user_handle);
  add("username", p.username);
  return members;
}

}  // namespace tolvane::items
