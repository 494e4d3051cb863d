/*
 * Finds the items that share a candidate password in one linear pass: the candidate is hashed
 * once, then each remaining active item's password is hashed with the same hasher and the digests
 * are compared. Cheap exclusions come before the hashing.
 */
#include "security/reuse_check.hpp"

#include "security/item_terms.hpp"
#include "security/secret_digest.hpp"
#include "support/api_errors.hpp"
#include "support/text.hpp"

namespace tolvane::security {

Result<JsonArray, ApiError> check_password_reuse(const core::TolvaneVaultPlaintext& document, std::string_view password,
                                                 std::optional<std::string_view> current_item_id) {
  // The byte length bounds the unit count from above, so only long texts are counted.
  if (password.empty() ||
      (password.size() > kMaxReuseCandidateUnits && utf16_length(password) > kMaxReuseCandidateUnits)) {
    // A candidate out of range is an error, so it cannot be mistaken for an empty list of matches.
    return fail(api_errors::invalid_security_options);
  }
  crypto::Sha256Hasher hash;
  const SecretDigest candidate = SecretDigest::of(password, hash);
  JsonArray matches;
  for (const JsonValue& item : document.items) {
    if (!is_active_item(item)) continue;
    const doc::ItemView view(item);
    const SecureString* id = view.id();
    // An item without an id cannot be recognised as the current one; it passes here and is dropped
    // by the id check below.
    if (current_item_id && id != nullptr && id->view() == *current_item_id) continue;
    const SecureString* stored = view.password();
    if (stored == nullptr || !(SecretDigest::of(stored->view(), hash) == candidate)) continue;
    const SecureString* name = view.name();
    if (id == nullptr || name == nullptr) continue;
    JsonObject::Members match;
    match.emplace_back(SecureString("itemId"), id->view());
    match.emplace_back(SecureString("itemName"), name->view());
    matches.emplace_back(JsonObject::from_members(std::move(match)));
  }
  return matches;
}

}  // namespace tolvane::security
