/*
 * Turns one stored item into a small JSON object for display in a list. The item's `type` text
 * picks a builder from a table, and the builder collects its members through a Preview, which
 * reads from one typed section of the item and is emptied by a final finish(). Secrets pass
 * through last_four_alphanumerics, a yes/no test or a fixed word before they reach the result.
 * Missing or wrongly typed members become null, false or an empty text instead of an error, so a
 * preview is produced for malformed items too.
 */
#include "items/collection_preview.hpp"

#include <array>
#include <initializer_list>
#include <utility>

#include "core/document/document_view.hpp"
#include "support/text.hpp"

namespace tolvane::items {
namespace {

// The ellipsis is not counted, so a cut excerpt can be 161 characters long.
constexpr std::size_t kExcerptCharacters = 160;
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026
// Limits the previews shown, not the reported count of custom fields.
constexpr std::size_t kCustomFieldPreviews = 3;

// Clones, because the text still belongs to the item. A stored empty text stays an empty text;
// null is kept for an absent one.
JsonValue text_or_null(const SecureString* text) { return text ? JsonValue(text->clone()) : JsonValue(); }
JsonValue text_or_null(std::optional<SecureString> text) { return text ? JsonValue(std::move(*text)) : JsonValue(); }

// Builds a preview object; the members are given in any order.
class Preview {
 public:
  // `section`: the typed section the members come from, if any.
  explicit Preview(const JsonValue* section = nullptr) : section_(section) {}

  // The section's member when it is a text, as stored; else null.
  void section_text(std::string_view name, std::string_view field) { add(name, text_or_null(field_text(field))); }
  // The pointer leads into the item's own section, so nothing is copied until a builder adds the
  // text.
  const SecureString* field_text(std::string_view field) const noexcept {
    return section_ ? doc::text(*section_, field) : nullptr;
  }
  const JsonValue* field(std::string_view field) const noexcept { return section_ ? section_->find(field) : nullptr; }

  // The non-blank texts among `fields`, joined with one space; null when none.
  void joined(std::string_view name, std::initializer_list<std::string_view> fields) {
    // Blank parts are skipped before the separator is added, so no double or leading space arises
    // from them: "Ann", a blank middle name and "Lee" give "Ann Lee". Parts are appended
    // untrimmed. A SecureString gathers them, as personal data passes through here.
    SecureString joined_text;
    for (std::string_view f : fields) {
      const SecureString* text = field_text(f);
      if (!text || is_blank(text->view())) continue;
      if (!joined_text.empty()) joined_text.push_back(' ');
      joined_text.append(text->view());
    }
    add(name, joined_text.empty() ? JsonValue() : JsonValue(std::move(joined_text)));
  }

  // Names are not checked for repeats, so each builder has to use a name once.
  void add(std::string_view name, JsonValue value) { members_.emplace_back(SecureString(name), std::move(value)); }
  // Moves the members out, so it is the last call on a Preview.
  JsonValue finish() { return JsonValue(JsonObject::from_members(std::move(members_))); }

 private:
  // Borrowed from the item, and null when the item lacks the section; the item must outlive the
  // Preview.
  const JsonValue* section_;
  JsonObject::Members members_;
};

JsonValue wifi_preview(const JsonObject& item) {
  Preview p(item.find(member::kWifi));
  p.section_text("wifiSsid", member::kSsid);
  p.section_text("wifiSecurity", member::kSecurity);
  const JsonValue* hidden = p.field(member::kHidden);
  // The first as_bool() asks whether the member is a boolean, the second reads its value. An
  // absent or non-boolean member therefore reads as false, never null.
  p.add("wifiHidden", JsonValue(hidden && hidden->as_bool() && *hidden->as_bool()));
  return p.finish();
}

JsonValue ssh_key_preview(const JsonObject& item) {
  Preview p(item.find(member::kSshKey));
  p.section_text("sshUsername", member::kUsername);
  p.section_text("sshHostname", member::kHostname);
  const JsonValue* port = p.field(member::kPort);
  // Only a stored unsigned number is shown; a port kept as the text "22" or as a negative number
  // gives null. The range is not checked here.
  p.add("sshPort", port && port->is_unsigned() ? JsonValue(*port->as_unsigned()) : JsonValue());
  p.section_text("sshFingerprint", member::kFingerprint);
  const SecureString* key = p.field_text(member::kPrivateKey);
  // The key itself stays out of the preview; a blank key counts as none.
  p.add("sshHasPrivateKey", JsonValue(key && !is_blank(key->view())));
  return p.finish();
}

JsonValue identity_preview(const JsonObject& item) {
  Preview p(item.find(member::kIdentity));
  p.joined("identityName", {member::kTitle, member::kFirstName, member::kMiddleName, member::kLastName});
  p.section_text("identityCompany", member::kCompany);
  // The phone is used only when there is no e-mail text at all; an e-mail stored as an empty text
  // still takes precedence.
  const SecureString* contact = p.field_text(member::kEmail);
  if (!contact) contact = p.field_text(member::kPhone);
  p.add("identityContact", text_or_null(contact));
  p.joined("identityLocation", {member::kCity, member::kState, member::kCountry});
  return p.finish();
}

JsonValue secure_note_preview(const JsonObject& item) {
  Preview p;
  // `notes` is read from the item itself, not from a typed section, so this Preview is built
  // without one.
  p.add("noteExcerpt", text_or_null(note_excerpt(item.find(member::kNotes))));
  return p.finish();
}

JsonValue payment_card_preview(const JsonObject& item) {
  Preview p(item.find(member::kPaymentCard));
  p.section_text("cardholderName", member::kCardholderName);
  p.section_text("cardBrand", member::kBrand);
  p.add("cardLastFour", text_or_null(last_four_alphanumerics(p.field_text(member::kNumber))));
  p.section_text("cardExpiryMonth", member::kExpiryMonth);
  p.section_text("cardExpiryYear", member::kExpiryYear);
  return p.finish();
}

JsonValue api_credential_preview(const JsonObject& item) {
  Preview p(item.find(member::kApiCredential));
  p.section_text("apiService", member::kService);
  p.section_text("apiEnvironment", member::kEnvironment);
  p.section_text("apiEndpoint", member::kEndpoint);
  // Only the tail of the key leaves this function; the full text is read in place and not cloned.
  p.add("apiKeyLastFour", text_or_null(last_four_alphanumerics(p.field_text(member::kApiKey))));
  return p.finish();
}

JsonValue software_license_preview(const JsonObject& item) {
  Preview p(item.find(member::kSoftwareLicense));
  p.section_text("licenseProduct", member::kProduct);
  p.section_text("licenseVersion", member::kVersion);
  p.section_text("licenseLicensedTo", member::kLicensedTo);
  p.add("licenseLastFour", text_or_null(last_four_alphanumerics(p.field_text(member::kLicenseKey))));
  return p.finish();
}

// A field is concealed when its `type` is a text other than "visible".
std::optional<JsonValue> build_custom_field_preview(const JsonValue& field) {
  const SecureString* label = doc::text(field, member::kLabel);
  // A field without a usable label yields nothing, and the caller then gives its place to the next
  // field.
  if (!label || is_blank(label->view())) return std::nullopt;
  const SecureString* type = doc::text(field, member::kType);
  const bool concealed = type && type->view() != "visible";
  const SecureString* value = doc::text(field, member::kValue);
  JsonObject::Members members;
  members.emplace_back(SecureString(std::string_view("concealed")), JsonValue(concealed));
  // The fixed word reveals neither the value nor its length. A visible field whose value is
  // missing or not a text shows an empty text, not null.
  members.emplace_back(
      SecureString(std::string_view("displayValue")),
      concealed ? JsonValue(std::string_view("Concealed")) : JsonValue(value ? value->clone() : SecureString()));
  members.emplace_back(SecureString(member::kLabel), JsonValue(trim_unicode_whitespace(label->view())));
  return JsonValue(JsonObject::from_members(std::move(members)));
}

// The count covers all stored fields, including those without a label. With five fields, the first
// having a blank label, the result is a count of 5 and previews of the second, third and fourth.
JsonValue generic_preview(const JsonObject& item) {
  Preview p;
  JsonArray previews;
  std::uint64_t count = 0;
  if (const JsonValue* fields = item.find(member::kCustomFields); fields && fields->is_array()) {
    count = fields->as_array()->size();
    for (const JsonValue& field : *fields->as_array()) {
      if (previews.size() == kCustomFieldPreviews) break;
      if (auto preview = build_custom_field_preview(field)) previews.push_back(std::move(*preview));
    }
  }
  p.add("customFieldCount", JsonValue(count));
  p.add("customFields", JsonValue(std::move(previews)));
  return p.finish();
}

using PreviewBuilder = JsonValue (*)(const JsonObject&);
// The array size must match the number of rows. Were it larger, the spare entries would hold an
// empty word and a null function, which an item with an empty `type` would match and call.
constexpr std::array<std::pair<std::string_view, PreviewBuilder>, 8> kPreviewBuilders = {{
    {"wifi", &wifi_preview},
    {"ssh-key", &ssh_key_preview},
    {"generic", &generic_preview},
    {"identity", &identity_preview},
    {"secure-note", &secure_note_preview},
    {"payment-card", &payment_card_preview},
    {"api-credential", &api_credential_preview},
    {"software-license", &software_license_preview},
}};

}  // namespace

// The type is compared byte for byte, so "WiFi" does not match "wifi" and gets the empty object,
// as does an item whose `type` is not a text.
JsonValue build_collection_preview(const JsonObject& item) {
  if (const SecureString* type = doc::text(item, member::kType)) {
    for (const auto& [word, build] : kPreviewBuilders) {
      if (type->view() == word) return build(item);
    }
  }
  return JsonValue(JsonObject{});
}

std::optional<SecureString> last_four_alphanumerics(const SecureString* text) {
  if (!text) return std::nullopt;
  const std::string_view view = text->view();
  std::array<char, 4> last{};
  std::size_t found = 0;
  // The postfix decrement lets an unsigned index run from size - 1 down to 0 without wrapping
  // inside the body; an empty text never enters the loop.
  for (std::size_t i = view.size(); i-- > 0 && found < last.size();) {
    const char c = view[i];
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    // Fills the buffer from its right end, which restores the reading order. For "x-7", '7' goes
    // to slot 3 and 'x' to slot 2; two were found, so the result starts at slot 2 and reads "x7".
    // Bytes of non-ASCII characters fall outside the ranges and are skipped.
    if (alnum) last[last.size() - 1 - found++] = c;
  }
  if (found == 0) return std::nullopt;
  SecureString result(std::string_view(last.data() + (last.size() - found), found));
  // Clears the stack copy of the secret's tail; it has to follow the construction of `result`,
  // which reads from this buffer.
  secure_wipe(last.data(), last.size());
  return result;
}

std::optional<SecureString> note_excerpt(const JsonValue* notes) {
  const SecureString* text = doc::text(notes);
  if (!text) return std::nullopt;
  CollapsedText collapsed = collapse_whitespace(text->view(), kExcerptCharacters);
  if (collapsed.text.empty()) return std::nullopt;
  if (collapsed.cut) collapsed.text.append(kEllipsis);
  // The move is needed: a member of a local object is not moved implicitly on return.
  return std::move(collapsed.text);
}

}  // namespace tolvane::items
