#include "security/reuse_check.hpp"

#include "security/secret_digest.hpp"
#include "support/api_errors.hpp"
#include "support/text.hpp"

namespace tolvane::security {

namespace {

const SecureString* text_member(const JsonValue& item, std::string_view key) noexcept {
  const JsonValue* member = item.find(key);
  return member != nullptr ? member->as_string() : nullptr;
}

}  // namespace

Result<JsonArray, ApiError> check_password_reuse(const core::TolvaneVaultPlaintext& document, std::string_view password,
                                                 std::optional<std::string_view> current_item_id) {
  // The byte length bounds the unit count from above, so only long texts are counted.
  if (password.empty() ||
      (password.size() > kMaxReuseCandidateUnits && utf16_length(password) > kMaxReuseCandidateUnits)) {
    return fail(api_errors::invalid_security_options);
  }
  crypto::Sha256Hasher hash;
  const SecretDigest candidate = SecretDigest::of(password, hash);
  JsonArray matches;
  for (const JsonValue& item : document.items) {
    if (item.find("deletedAt") != nullptr) continue;
    const SecureString* id = text_member(item, "id");
    if (current_item_id && id != nullptr && id->view() == *current_item_id) continue;
    const SecureString* stored = text_member(item, "password");
    if (stored == nullptr || !(SecretDigest::of(stored->view(), hash) == candidate)) continue;
    const SecureString* name = text_member(item, "name");
    if (id == nullptr || name == nullptr) continue;
    JsonObject::Members match;
    match.emplace_back(SecureString("itemId"), id->view());
    match.emplace_back(SecureString("itemName"), name->view());
    matches.emplace_back(JsonObject::from_members(std::move(match)));
  }
  return matches;
}

}  // namespace tolvane::security
