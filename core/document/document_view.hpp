#pragma once
// Typed reading of the vault document's trees. Items, folders and settings
// stay JsonValue trees, so members this code does not know survive every
// edit; code reads them through these accessors, naming members by the
// constants of core/document/members.hpp, and writes them with
// JsonObject::set under the same constants.
//
// The reading is lenient: a member that is absent or of another JSON type
// reads as absent (nullptr). Whether a document is sound is the validation's
// question (core/document/validation.hpp), not the readers'.

#include <cstdint>
#include <string_view>

#include "core/document/members.hpp"
#include "support/json/json_value.hpp"
#include "support/secure_memory.hpp"
#include "support/text.hpp"

namespace tolvane::doc {

// The value as a text, an array, a boolean or an unsigned integer; nullptr for
// no value or another JSON type.
inline const SecureString* text(const JsonValue* value) noexcept { return value ? value->as_string() : nullptr; }
inline const JsonArray* array(const JsonValue* value) noexcept { return value ? value->as_array() : nullptr; }
inline const bool* flag(const JsonValue* value) noexcept { return value ? value->as_bool() : nullptr; }
inline const std::uint64_t* count(const JsonValue* value) noexcept { return value ? value->as_unsigned() : nullptr; }

// The member `name` of an object read the same way (nullptr too when `object`
// is not an object).
inline const SecureString* text(const JsonValue& object, std::string_view name) noexcept {
  return text(object.find(name));
}
inline const SecureString* text(const JsonObject& object, std::string_view name) noexcept {
  return text(object.find(name));
}
inline const JsonArray* array(const JsonValue& object, std::string_view name) noexcept {
  return array(object.find(name));
}
inline const bool* flag(const JsonValue& object, std::string_view name) noexcept { return flag(object.find(name)); }
inline const std::uint64_t* count(const JsonValue& object, std::string_view name) noexcept {
  return count(object.find(name));
}

// A text member of at least one byte.
inline const SecureString* non_empty_text(const JsonValue& object, std::string_view name) noexcept {
  const SecureString* t = text(object, name);
  return t && !t->empty() ? t : nullptr;
}

// A text member holding more than White_Space.
inline const SecureString* nonblank_text(const JsonValue& object, std::string_view name) noexcept {
  const SecureString* t = text(object, name);
  return t && !is_blank(t->view()) ? t : nullptr;
}

// An item (or a history snapshot of one).
class ItemView {
 public:
  explicit ItemView(const JsonValue& item) noexcept : item_(item) {}

  const SecureString* id() const noexcept { return text(item_, member::kId); }
  const SecureString* name() const noexcept { return text(item_, member::kName); }
  const SecureString* type() const noexcept { return text(item_, member::kType); }
  const SecureString* username() const noexcept { return text(item_, member::kUsername); }
  const SecureString* password() const noexcept { return text(item_, member::kPassword); }
  const SecureString* updated_at() const noexcept { return text(item_, member::kUpdatedAt); }
  // Null or absent for no folder.
  const SecureString* folder_id() const noexcept { return text(item_, member::kFolderId); }

  const JsonArray* urls() const noexcept { return array(item_, member::kUrls); }
  const JsonArray* totps() const noexcept { return array(item_, member::kTotps); }
  const JsonArray* custom_fields() const noexcept { return array(item_, member::kCustomFields); }
  const JsonArray* password_history() const noexcept { return array(item_, member::kPasswordHistory); }
  // The legacy single one-time-code configuration, whatever its JSON type.
  const JsonValue* totp() const noexcept { return item_.find(member::kTotp); }

  // In the trash: a `deletedAt` member, whatever it holds.
  bool in_trash() const noexcept { return item_.find(member::kDeletedAt) != nullptr; }
  // A login: `type` "login", or no `type` text at all.
  bool is_login() const noexcept {
    const SecureString* t = type();
    return t == nullptr || t->view() == "login";
  }

 private:
  const JsonValue& item_;
};

// A folder.
class FolderView {
 public:
  explicit FolderView(const JsonValue& folder) noexcept : folder_(folder) {}

  const SecureString* id() const noexcept { return text(folder_, member::kId); }
  const SecureString* name() const noexcept { return text(folder_, member::kName); }

 private:
  const JsonValue& folder_;
};

}  // namespace tolvane::doc
