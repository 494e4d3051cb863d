/*
 * Checks a passkey record part by part and turns the first refusal into an invalid-input error
 * that names the part. check_stored_passkey runs the member rules first and the private key last,
 * so the key is decoded only for a record whose other members passed. Binary members go through
 * decode_passkey_bytes, which decodes before it measures, so the limits count decoded bytes and
 * not characters.
 */
#include "core/document/passkey_checks.hpp"

#include <string>

#include "core/document/text_checks.hpp"
#include "support/codec.hpp"
#include "support/text.hpp"

namespace tolvane::core {
namespace {

constexpr std::size_t kMaxRpIdUnits = 253;
constexpr std::size_t kMaxLabelLength = 63;

// Plain range tests keep the answer independent of the locale, which std::isalnum would not.
bool is_ascii_letter_or_digit(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_digits(std::string_view label) noexcept {
  if (label.empty()) return false;
  for (char c : label)
    if (c < '0' || c > '9') return false;
  return true;
}

// A hyphen may stand only inside a label: "a-b" passes, "-a" and "a-" do not. The empty test must
// come first, since front() and back() need at least one character.
bool valid_label(std::string_view label) noexcept {
  if (label.empty() || label.size() > kMaxLabelLength) return false;
  if (!is_ascii_letter_or_digit(label.front()) || !is_ascii_letter_or_digit(label.back())) return false;
  for (char c : label)
    if (!is_ascii_letter_or_digit(c) && c != '-') return false;
  return true;
}

bool relying_party_id_ok(std::string_view id) noexcept {
  if (id.empty() || utf16_length(id) > kMaxRpIdUnits) return false;
  for (char c : id)
    if ((c >= 'A' && c <= 'Z') || c == '/' || c == ':') return false;
  if (id.front() == '.' || id.back() == '.') return false;
  // The one name accepted with a single label, so it has to return before the labels are counted.
  if (id == "localhost") return true;
  std::size_t labels = 0;
  bool all_digits = true;
  for (std::size_t start = 0;;) {
    const std::size_t dot = id.find('.', start);
    const std::string_view label =
        id.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    ++labels;
    all_digits = all_digits && is_digits(label);
    if (!valid_label(label)) return false;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return labels >= 2 && !all_digits;
}

// A record marked as backed up must also be eligible for backup; eligible but not backed up is
// fine.
bool stored_metadata_ok(const VaultPasskeyRef& p) noexcept {
  return check_text_length(p.id, false) && check_text_length(p.username, true) &&
         check_text_length(p.user_display_name, true) && check_text_length(p.created_at, false) &&
         check_text_length(p.updated_at, false) && p.algorithm == kCoseEs256 &&
         (p.state == "active" || p.state == "hidden") && p.sign_count == 0 && (!p.backup_state || p.backup_eligible);
}

}  // namespace

CoreError invalid_passkey(std::string_view detail) {
  std::string text = "invalid passkey: ";
  text.append(detail);
  return CoreError::invalid_input(std::move(text));
}

Status<CoreError> validate_relying_party_id(std::string_view rp_id) {
  if (!relying_party_id_ok(rp_id)) return fail(invalid_passkey("relying party ID"));
  return ok_value;
}

Result<SecureBytes, CoreError> decode_passkey_bytes(std::string_view text, std::size_t min_length,
                                                    std::size_t max_length, std::string_view detail) {
  auto bytes = base64url_decode(text);
  if (!bytes || bytes->size() < min_length || bytes->size() > max_length) return fail(invalid_passkey(detail));
  // Moves the decoded buffer into the result, so no second copy of key bytes is made.
  return std::move(*bytes);
}

Result<crypto::P256PrivateKeyDocument, CoreError> stored_passkey_private_key(const VaultPasskeyRef& p) {
  auto der = decode_passkey_bytes(p.key, 64, 512, "private key");
  if (!der) return fail(std::move(der).error());
  auto key = crypto::read_p256_private_key_document(*der);  // der is wiped when it goes
  // The parser's own error is dropped, so bad base64url, a bad length and an unreadable key all
  // give the same message.
  if (!key) return fail(invalid_passkey("private key"));
  return std::move(key).value();
}

Status<CoreError> check_stored_passkey_members(const VaultPasskeyRef& p) {
  if (!stored_metadata_ok(p)) return fail(invalid_passkey("metadata"));
  if (!relying_party_id_ok(p.rp_id)) return fail(invalid_passkey("relying party ID"));
  if (auto r = decode_passkey_bytes(p.credential_id, 1, 1023, "credential ID"); !r) return fail(std::move(r).error());
  if (auto r = decode_passkey_bytes(p.user_handle, 1, 64, "user handle"); !r) return fail(std::move(r).error());
  return ok_value;
}

// The parsed key is discarded here; a caller that needs it calls stored_passkey_private_key.
Status<CoreError> check_stored_passkey(const VaultPasskeyRef& p) {
  if (auto r = check_stored_passkey_members(p); !r) return r;
  if (auto r = stored_passkey_private_key(p); !r) return fail(std::move(r).error());
  return ok_value;
}

}  // namespace tolvane::core
