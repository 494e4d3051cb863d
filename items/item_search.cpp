#include "items/item_search.hpp"

#include <array>
#include <utility>

#include "core/document/document_view.hpp"
#include "support/json/json_writer.hpp"
#include "support/text.hpp"

namespace tolvane::items {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kTypeDisplayNames = {{
    {"generic", "Custom record"},
    {"wifi", "Wi-Fi credential"},
    {"ssh-key", "SSH key"},
    {"api-credential", "API credential"},
    {"software-license", "Software license"},
    {"identity", "Identity / address"},
    {"payment-card", "Payment card"},
    {"secure-note", "Secure note"},
}};

// Searched in this order, each member's values in the byte order of the names.
constexpr std::array<std::string_view, 7> kSearchedSections = {
    member::kPaymentCard, member::kIdentity, member::kSoftwareLicense, member::kApiCredential, member::kSshKey,
    member::kWifi,        member::kData,
};

bool is_usable_address(const JsonValue& entry) noexcept {
  const SecureString* url = doc::text(entry, member::kUrl);
  return url && !is_blank(url->view());
}

}  // namespace

std::string_view item_type_display_name(const JsonValue* type) noexcept {
  if (const SecureString* word = doc::text(type)) {
    for (const auto& [name, display] : kTypeDisplayNames) {
      if (word->view() == name) return display;
    }
  }
  return "Login";
}

bool ItemSearch::matches(const JsonValue& item) {
  if (query_.empty()) return true;
  text_.clear();  // the old bytes stay in the buffer, which the allocator wipes on release
  if (const JsonObject* object = item.as_object()) build_search_text(*object);
  return text_.view().find(query_.view()) != std::string_view::npos;
}

// Parts are lower-cased one by one into the text: a line feed between them is
// neither cased nor case-ignorable, so the result is that of the joined text.
void ItemSearch::add_part(std::string_view part) {
  if (part.empty()) return;
  if (!text_.empty()) text_.push_back('\n');
  // The document's texts are valid UTF-8 (they were read as JSON); a text the
  // mapper refuses adds nothing rather than something unmapped.
  if (!append_lower_full(part, text_) && !text_.empty() && text_.back() == '\n') text_.pop_back();
}

void ItemSearch::add_value_texts(const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::Null:
    case JsonValue::Kind::Written: return;  // a document holds no written text
    case JsonValue::Kind::Bool: add_part(*value.as_bool() ? "true" : "false"); return;
    case JsonValue::Kind::Unsigned:
    case JsonValue::Kind::Negative:
    case JsonValue::Kind::Float: {
      // Number texts are ASCII digits, signs, "." and a lower-case "e".
      if (!text_.empty()) text_.push_back('\n');
      if (value.is_unsigned()) append_json_unsigned(text_, *value.as_unsigned());
      if (value.is_negative()) append_json_negative(text_, *value.as_negative());
      if (value.is_float()) append_json_float(text_, *value.as_float());
      return;
    }
    case JsonValue::Kind::String: add_part(value.as_string()->view()); return;
    case JsonValue::Kind::Array:
      for (const JsonValue& element : *value.as_array()) add_value_texts(element);
      return;
    case JsonValue::Kind::Object: add_part("[object object]"); return;
  }
}

void ItemSearch::build_search_text(const JsonObject& item) {
  // The type's display name follows the first of name, username and notes that
  // is a text (even an empty one); without any, it comes first.
  bool display_name_added = false;
  for (std::string_view name : {member::kName, member::kUsername, member::kNotes}) {
    const SecureString* text = doc::text(item, name);
    if (!text) continue;
    add_part(text->view());
    if (!display_name_added) {
      add_part(item_type_display_name(item.find(member::kType)));
      display_name_added = true;
    }
  }
  if (!display_name_added) {
    // Nothing came before it, so it stands first.
    add_part(item_type_display_name(item.find(member::kType)));
  }

  if (const JsonValue* tags = item.find(member::kTags); tags && tags->is_array()) add_value_texts(*tags);

  const JsonValue* urls = item.find(member::kUrls);
  bool usable_address = false;
  if (urls && urls->is_array()) {
    for (const JsonValue& entry : *urls->as_array()) {
      if (!is_usable_address(entry)) continue;
      usable_address = true;
      add_part(entry.find(member::kUrl)->as_string()->view());
    }
  }
  if (!usable_address) {
    const SecureString* url = doc::text(item, member::kUrl);
    if (url && !is_blank(url->view())) add_part(url->view());
  }

  if (const JsonValue* fields = item.find(member::kCustomFields); fields && fields->is_array()) {
    for (const JsonValue& field : *fields->as_array()) {
      if (!field.is_object()) continue;
      // "label value" as one part; the space between meets the Final_Sigma
      // rule as the line feed does, so the halves are lower-cased apart.
      if (!text_.empty()) text_.push_back('\n');
      const SecureString* label = doc::text(field, member::kLabel);
      const SecureString* value = doc::text(field, member::kValue);
      if (label) append_lower_full(label->view(), text_);
      text_.push_back(' ');
      if (value) append_lower_full(value->view(), text_);
    }
  }

  for (std::string_view name : kSearchedSections) {
    const JsonValue* section = item.find(name);
    if (!section || !section->is_object()) continue;
    for (const auto& [unused_name, value] : *section->as_object()) add_value_texts(value);
  }
}

}  // namespace tolvane::items
