/*
 * Names a record for display from its opened payload alone, falling back from the fixed phrases to
 * the record's name and then to its entity id, so the label has something to show for unnamed
 * records.
 */
#include "core/sync/sync_comparison.hpp"
#include "support/text.hpp"

namespace tolvane::core {
namespace {

constexpr std::size_t kNameScalars = 160;
constexpr std::size_t kEntityIdScalars = 12;

// The start of valid UTF-8 text holding at most `count` Unicode scalar values.
std::string_view first_scalars(std::string_view text, std::size_t count) noexcept {
  std::size_t at = 0;
  // Counting scalars, not bytes, keeps a multi-byte character whole: with count 1, "éa" yields
  // both bytes of "é" and nothing more.
  for (std::size_t taken = 0; taken < count && at < text.size(); ++taken) next_code_point(text, at);
  return text.substr(0, at);
}

}  // namespace

SecureString record_label(const RecordPayloadV3& payload) {
  const std::string_view type = payload.entity_type.view();
  if (type == "settings") return SecureString(std::string_view("Vault settings"));
  if (type == "metadata") return SecureString(std::string_view("Vault structure"));
  SecureString label;
  if (payload.deleted) label.append("Deleted ");
  label.append(type == "item" ? "Item" : "Folder");
  const JsonValue* name = payload.data ? payload.data->find("name") : nullptr;
  const SecureString* name_text = name ? name->as_string() : nullptr;
  // A payload without data, a missing name and a name that is not a string all end as empty text
  // here, as does one of whitespace alone.
  const std::string_view trimmed = name_text ? trim_unicode_whitespace(name_text->view()) : std::string_view();
  if (!trimmed.empty()) {
    label.append(": ");
    label.append(first_scalars(trimmed, kNameScalars));
  } else {
    label.append(" ");
    label.append(first_scalars(payload.entity_id.view(), kEntityIdScalars));
  }
  return label;
}

}  // namespace tolvane::core
