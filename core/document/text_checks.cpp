#include "core/document/text_checks.hpp"

#include "core/document/json_checks.hpp"
#include "support/text.hpp"

namespace tolvane::core {
namespace {

bool within_units(std::string_view text, std::size_t limit) noexcept {
  // A UTF-16 unit never takes less than one UTF-8 byte, so a short text
  // needs no counting.
  return text.size() <= limit || utf16_length(text) <= limit;
}

// The ASCII characters with the White_Space property.
bool is_ascii_white_space(char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

bool check_text_length(std::string_view text, bool allow_empty) noexcept {
  return (allow_empty || !text.empty()) && within_units(text, kMaxTextUnits);
}

Result<std::string_view, CoreError> require_text_field(const JsonObject& object, std::string_view name,
                                                       bool allow_empty) {
  const SecureString* text = checks::required_text(object, name, allow_empty);
  if (!text) return fail(CoreError::corrupt_vault());
  return text->view();
}

Status<CoreError> optional_text_field(const JsonObject& object, std::string_view name) {
  if (!checks::optional_text(object, name)) return fail(CoreError::corrupt_vault());
  return ok_value;
}

std::optional<SecureString> normalize_totp_secret(std::string_view secret) {
  if (!is_valid_utf8(secret)) return std::nullopt;
  SecureString kept;
  kept.reserve(secret.size());
  if (is_ascii(secret)) {
    // Trimming and then removing every White_Space character is, for ASCII,
    // removing them all; the full upper-case mapping of ASCII is ASCII.
    for (char c : secret) {
      if (is_ascii_white_space(c) || c == '-') continue;
      kept.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c);
    }
    return kept;
  }
  const std::string_view trimmed = trim_unicode_whitespace(secret);
  for (std::size_t at = 0; at < trimmed.size();) {
    const std::size_t start = at;
    const auto cp = next_code_point(trimmed, at);  // document texts are valid UTF-8
    if (cp && (*cp == U'-' || is_unicode_whitespace(*cp))) continue;
    kept.append(trimmed.substr(start, at - start));
  }
  return to_upper_full(kept.view());
}

bool check_totp_secret(std::string_view secret) {
  if (!check_text_length(secret, false) || !within_units(secret, kMaxTotpSecretUnits)) return false;
  const auto normalized = normalize_totp_secret(secret);
  if (!normalized) return false;
  const std::string_view text = normalized->view();
  std::size_t body = text.size();
  while (body > 0 && text[body - 1] == '=') --body;
  if (text.size() - body > 6) return false;
  for (std::size_t i = 0; i < body; ++i) {
    const char c = text[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7'))) return false;
  }
  return true;
}

}  // namespace tolvane::core
