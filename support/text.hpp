#pragma once
// Unicode text helpers. Lengths are counted in UTF-16 code units.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

bool is_valid_utf8(std::string_view text) noexcept;

// UTF-16 code units of valid UTF-8 text (astral characters count two).
std::size_t utf16_length(std::string_view text) noexcept;

// True for a code point with the Unicode White_Space property.
bool is_unicode_whitespace(char32_t code_point) noexcept;
// Removes leading and trailing White_Space characters.
std::string_view trim_unicode_whitespace(std::string_view text) noexcept;
// True when the text is empty or only White_Space.
bool is_blank(std::string_view text) noexcept;

// Full (not simple) case mapping, locale-independent; nullopt for invalid UTF-8.
std::optional<std::string> to_lower_full(std::string_view text);
std::optional<std::string> to_upper_full(std::string_view text);

}  // namespace tolvane
