#pragma once
// Unicode text helpers. Lengths are counted in UTF-16 code units.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/secure_memory.hpp"

namespace tolvane {

bool is_valid_utf8(std::string_view text) noexcept;
// True when no byte is at or above 0x80.
bool is_ascii(std::string_view text) noexcept;

// The character at `at`, moving `at` past it. An ill-formed sequence gives
// nothing and is passed over as one maximal ill-formed subpart.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& at) noexcept;

// Bytes as UTF-8 text with each maximal ill-formed subpart replaced by U+FFFD,
// as Unicode recommends.
std::string utf8_lossy(std::span<const std::uint8_t> bytes);
// The same for secret text: the result, and every buffer it outgrows, is
// zeroed when released.
SecureString utf8_lossy_secret(std::span<const std::uint8_t> bytes);

// UTF-16 code units of valid UTF-8 text (astral characters count two). For
// invalid text the count is that of its lead and ASCII bytes; validate first.
std::size_t utf16_length(std::string_view text) noexcept;

// True for a code point with the Unicode White_Space property.
bool is_unicode_whitespace(char32_t code_point) noexcept;
// Removes leading and trailing White_Space characters; trimming stops at an
// ill-formed sequence, which is never White_Space.
std::string_view trim_unicode_whitespace(std::string_view text) noexcept;
// True when the text is empty or only White_Space.
bool is_blank(std::string_view text) noexcept;

// Full (not simple) case mapping of the root locale: "ß" upper-cases to "SS",
// a final sigma lower-cases to "ς". nullopt for invalid UTF-8 (and for texts
// beyond 700 MB, which the mapper cannot measure). The result is held in
// zeroing memory: the texts mapped can be secrets.
std::optional<SecureString> to_lower_full(std::string_view text);
std::optional<SecureString> to_upper_full(std::string_view text);
// The lower-case mapping appended to `out`; false (and `out` as it was) where
// to_lower_full gives nothing. Mapping a text piece by piece gives the mapping
// of the whole when the pieces meet at a character that is neither cased nor
// case-ignorable (a line feed or a space), so that Final_Sigma sees the same.
bool append_lower_full(std::string_view text, SecureString& out);

// Unicode scalar values of valid UTF-8 text (every character counts one).
std::size_t scalar_count(std::string_view text) noexcept;

// The text split at every run of White_Space, empty pieces dropped, the pieces
// joined with one space, and cut after `max_scalars` characters; `cut` tells
// whether anything was left out. For valid UTF-8 text.
struct CollapsedText {
  SecureString text;
  bool cut = false;
};
CollapsedText collapse_whitespace(std::string_view text, std::size_t max_scalars);

}  // namespace tolvane
