#pragma once
// What every passkey operation shares: the reading of an item's stored
// passkeys in place, the credential id sets a request sends, the user handle
// check and the one edit time of a request.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/document/document_view.hpp"
#include "core/document/vault_passkey.hpp"
#include "core/document/vault_plaintext.hpp"
#include "support/api_errors.hpp"
#include "support/errors.hpp"
#include "support/json/json_value.hpp"
#include "support/result.hpp"
#include "support/secure_memory.hpp"
#include "support/service_context.hpp"

namespace tolvane::items {

// The passkeys stored in `item`, read in place by the stored record's rules
// (the records borrow the item, which must outlive them; nothing is copied,
// the keys included): an empty list without a `passkeys` member; a
// `passkeys` that is not an array, or an element that does not read,
// invalid_passkey_request. The records are not checked further.
Result<std::vector<core::VaultPasskeyRef>, ApiError> read_item_passkeys(const JsonValue& item);

// An item the passkey walks accept: a JSON object with at least one member.
bool is_passkey_walk_item(const JsonValue& item) noexcept;

// A set of credential id texts, each canonical unpadded base64url of 1 to
// 1,023 bytes, so equal texts are equal bytes. It borrows the request's texts.
class CredentialIdSet {
 public:
  bool empty() const noexcept { return ids_.empty(); }
  bool contains(std::string_view id) const noexcept;

 private:
  friend Result<CredentialIdSet, ApiError> parse_credential_id_set(std::span<const SecureString> ids);
  std::vector<std::string_view> ids_;  // sorted bytewise, no duplicates
};

// At most 1,024 ids; else, or for an id that does not decode, invalid_passkey_request.
Result<CredentialIdSet, ApiError> parse_credential_id_set(std::span<const SecureString> ids);

// Strict unpadded base64url of 1 to 64 bytes, else invalid_passkey_request.
Status<ApiError> check_user_handle(std::string_view user_handle);

// The request's edit time, "YYYY-MM-DDTHH:MM:SS.mmmZ"; a clock reading
// before 1970 is a fault of the request: internal_failure.
Result<std::string, ApiError> passkey_edit_time(const ServiceContext& context);

// The members of a passkey's summary (its ids, the item's id and name, the
// relying party and the user), with room for `extra` more.
JsonObject::Members passkey_summary_members(const SecureString& item_id, const SecureString& item_name,
                                            const core::VaultPasskeyRef& p, std::size_t extra = 0);

// Reads the passkeys of every item outside the trash and hands each, with its
// item's id and name, to `visit(id, name, passkey)`. Any item the walk cannot
// read refuses the whole walk with invalid_passkey_request.
template <class Visit>
Status<ApiError> walk_live_passkeys(const core::TolvaneVaultPlaintext& document, Visit&& visit) {
  for (const JsonValue& item : document.items) {
    if (!is_passkey_walk_item(item)) return fail(api_errors::invalid_passkey_request);
    const doc::ItemView view(item);
    if (view.in_trash()) continue;
    const SecureString* id = view.id();
    const SecureString* name = view.name();
    if (!id || !name) return fail(api_errors::invalid_passkey_request);
    auto passkeys = read_item_passkeys(item);
    if (!passkeys) return fail(passkeys.error());
    for (const core::VaultPasskeyRef& p : *passkeys) visit(*id, *name, p);
  }
  return ok_value;
}

}  // namespace tolvane::items
