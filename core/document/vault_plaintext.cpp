#include "core/document/vault_plaintext.hpp"

#include <array>
#include <bitset>

#include "support/json/json_writer.hpp"

namespace tolvane::core {
namespace {

constexpr std::array<std::string_view, 7> kNames = {"version", "id",      "createdAt", "updatedAt",
                                                    "items",   "folders", "settings"};
constexpr std::size_t kVersion = 0;
constexpr std::size_t kItems = 4;
constexpr std::size_t kFolders = 5;
constexpr std::size_t kSettings = 6;
constexpr std::size_t kRequiredMembers = 4;  // version, id, createdAt, updatedAt
constexpr std::uint64_t kMaxVersion = 255;

SecureString* text_member(TolvaneVaultPlaintext& d, std::size_t index) noexcept {
  switch (index) {
    case 1: return &d.id;
    case 2: return &d.created_at;
    case 3: return &d.updated_at;
    default: return nullptr;
  }
}

// Moves `value` into member `index` when it is of the member's kind.
bool read_member(TolvaneVaultPlaintext& d, std::size_t index, JsonValue& value) noexcept {
  if (index == kVersion) {
    const std::uint64_t* v = value.as_unsigned();
    if (!v || *v > kMaxVersion) return false;
    d.version = static_cast<std::uint8_t>(*v);
    return true;
  }
  if (SecureString* text = text_member(d, index)) {
    SecureString* s = value.as_string();
    if (!s) return false;
    *text = std::move(*s);
    return true;
  }
  if (index == kItems || index == kFolders) {
    JsonArray* a = value.as_array();
    if (!a) return false;
    (index == kItems ? d.items : d.folders) = std::move(*a);
    return true;
  }
  d.settings = std::move(value);  // any value, null included
  return true;
}

// Reads the document straight from text, member by member.
class PlaintextVisitor final : public JsonRecordVisitor {
 public:
  TolvaneVaultPlaintext document;

  Status<JsonReadError> on_begin(JsonRecordForm form) override {
    form_ = form;
    return ok_value;
  }
  Result<JsonMemberAction, JsonReadError> on_member(std::string_view name) override {
    next_ = match_vault_plaintext_field(name);
    if (next_ == kOtherPlaintextMember) return JsonMemberAction::Skip;
    if (seen_.test(next_)) return fail(JsonReadError::RepeatedName);
    return JsonMemberAction::Read;
  }
  Status<JsonReadError> on_value(JsonValue value) override {
    if (form_ == JsonRecordForm::Array) {
      if (elements_ == kNames.size()) return fail(JsonReadError::WrongShape);
      next_ = elements_++;
    }
    if (!read_member(document, next_, value)) return fail(JsonReadError::WrongKind);
    seen_.set(next_);
    return ok_value;
  }
  Status<JsonReadError> on_end() override {
    for (std::size_t i = 0; i < kRequiredMembers; ++i)
      if (!seen_.test(i)) return fail(JsonReadError::MissingMember);
    return ok_value;
  }

 private:
  JsonRecordForm form_ = JsonRecordForm::Object;
  std::size_t next_ = 0;
  std::size_t elements_ = 0;
  std::bitset<7> seen_;
};

}  // namespace

void TolvaneVaultPlaintext::wipe() noexcept {
  id.wipe();
  created_at.wipe();
  updated_at.wipe();
  for (JsonValue& v : items) v.wipe();
  for (JsonValue& v : folders) v.wipe();
  settings.wipe();
}

std::size_t match_vault_plaintext_field(std::string_view name) noexcept {
  for (std::size_t i = 0; i < kNames.size(); ++i)
    if (kNames[i] == name) return i;
  return kOtherPlaintextMember;
}

Result<TolvaneVaultPlaintext, JsonReadError> parse_vault_plaintext(std::string_view text) {
  PlaintextVisitor visitor;
  if (auto r = read_json_record(text, visitor); !r) return fail(r.error());
  return std::move(visitor.document);
}

Result<TolvaneVaultPlaintext, JsonReadError> read_vault_plaintext_object(JsonObject object) {
  TolvaneVaultPlaintext d;
  std::bitset<7> seen;
  for (auto& [name, value] : object) {
    const std::size_t index = match_vault_plaintext_field(name.view());
    if (index == kOtherPlaintextMember) continue;
    if (!read_member(d, index, value)) return fail(JsonReadError::WrongKind);
    seen.set(index);
  }
  for (std::size_t i = 0; i < kRequiredMembers; ++i)
    if (!seen.test(i)) return fail(JsonReadError::MissingMember);
  return d;
}

Result<TolvaneVaultPlaintext, JsonReadError> read_vault_plaintext_array(JsonArray array) {
  if (array.size() < kRequiredMembers || array.size() > kNames.size()) return fail(JsonReadError::WrongShape);
  TolvaneVaultPlaintext d;
  for (std::size_t i = 0; i < array.size(); ++i)
    if (!read_member(d, i, array[i])) return fail(JsonReadError::WrongKind);
  return d;
}

void write_vault_plaintext_json(const TolvaneVaultPlaintext& d, SecureString& out) {
  JsonWriter w(out);
  w.begin_object();
  w.key(kNames[0]);
  w.unsigned_integer(d.version);
  w.key(kNames[1]);
  w.string(d.id.view());
  w.key(kNames[2]);
  w.string(d.created_at.view());
  w.key(kNames[3]);
  w.string(d.updated_at.view());
  w.key(kNames[kItems]);
  w.begin_array();
  for (const JsonValue& v : d.items) w.value(v);
  w.end_array();
  w.key(kNames[kFolders]);
  w.begin_array();
  for (const JsonValue& v : d.folders) w.value(v);
  w.end_array();
  w.key(kNames[kSettings]);
  w.value(d.settings);
  w.end_object();
}

}  // namespace tolvane::core
