/*
 * Reads an item's type and password through one shared lookup, where null stands for no usable
 * text, so callers test a single pointer.
 */
#include "security/item_terms.hpp"

namespace tolvane::security {

const SecureString* item_text(const JsonValue& item, std::string_view key) noexcept {
  const JsonValue* member = item.find(key);
  return member != nullptr ? member->as_string() : nullptr;
}

bool is_login_item(const JsonValue& item) noexcept {
  const SecureString* type = item_text(item, "type");
  // A missing or non-text type counts as a login.
  return type == nullptr || type->view() == "login";
}

const SecureString* item_password(const JsonValue& item) noexcept {
  const SecureString* password = item_text(item, "password");
  return password != nullptr && !password->empty() ? password : nullptr;
}

}  // namespace tolvane::security
