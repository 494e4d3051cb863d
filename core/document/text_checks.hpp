#pragma once
// The text rules of the vault document, shared by the item, one-time-code,
// folder, settings and passkey checks. Lengths are UTF-16 code units, counted
// from the UTF-8 bytes without building a UTF-16 copy.

#include <cstddef>
#include <optional>
#include <string_view>

#include "support/errors.hpp"
#include "support/json/json_value.hpp"
#include "support/result.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::core {

inline constexpr std::size_t kMaxTextUnits = 1'048'576;
inline constexpr std::size_t kMaxTotpSecretUnits = 1'024;

// Non-empty (unless allowed) and at most kMaxTextUnits units.
bool check_text_length(std::string_view text, bool allow_empty) noexcept;

// The member's text, or CorruptVault when it is absent, not a text, empty
// while empty is refused, or too long.
Result<std::string_view, CoreError> require_text_field(const JsonObject& object, std::string_view name,
                                                       bool allow_empty);
// Absent, or a text within the limit (empty allowed); null fails.
Status<CoreError> optional_text_field(const JsonObject& object, std::string_view name);

// The one-time-code secret normalisation: White_Space trimmed at both ends,
// then every White_Space character and "-" removed, then the full Unicode
// upper-case mapping. nullopt for text that is not UTF-8. The result lives in
// wiped memory.
std::optional<SecureString> normalize_totp_secret(std::string_view secret);

// A stored secret is acceptable when it is a non-empty text of at most
// kMaxTotpSecretUnits units whose normalised form is base32 letters ("A"-"Z",
// "2"-"7") followed by at most six "=".
bool check_totp_secret(std::string_view secret);

}  // namespace tolvane::core
