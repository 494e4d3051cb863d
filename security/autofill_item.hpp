#pragma once
// Lenient readers of vault item members for the autofill operations: a member
// that is absent or of another JSON type reads as absent.

#include <string_view>

#include "support/json/json_value.hpp"

namespace tolvane::security {

inline const SecureString* item_text(const JsonValue& object, std::string_view name) noexcept {
  const JsonValue* member = object.find(name);
  return member != nullptr ? member->as_string() : nullptr;
}

inline const SecureString* non_empty_text(const JsonValue& object, std::string_view name) noexcept {
  const SecureString* text = item_text(object, name);
  return text != nullptr && !text->empty() ? text : nullptr;
}

// Autofill alone reads a `deletedAt` of null as absent.
inline bool is_trashed_for_autofill(const JsonValue& item) noexcept {
  const JsonValue* deleted = item.find("deletedAt");
  return deleted != nullptr && !deleted->is_null();
}

// An item without a `type` text counts as a login.
inline bool counts_as_login(const JsonValue& item) noexcept {
  const SecureString* type = item_text(item, "type");
  return type == nullptr || type->view() == "login";
}

}  // namespace tolvane::security
