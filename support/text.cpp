#include "support/text.hpp"

#include <unicode/casemap.h>
#include <unicode/uchar.h>

#include <climits>
#include <cstdint>
#include <cstring>

#include "support/secure_memory.hpp"

namespace tolvane {
namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

unsigned char byte_at(std::string_view text, std::size_t i) { return static_cast<unsigned char>(text[i]); }

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// One step of a UTF-8 scan from `i`: a well-formed sequence of `length` bytes
// (no overlong forms, no surrogates, nothing above U+10FFFF), or else the
// maximal ill-formed subpart there, at least one byte.
struct Utf8Step {
  std::size_t length;
  bool well_formed;
};

Utf8Step utf8_step(std::string_view text, std::size_t i) {
  const unsigned char lead = byte_at(text, i);
  if (lead < 0x80) return {1, true};
  std::size_t length = 0;
  unsigned char second_min = 0x80;
  unsigned char second_max = 0xBF;
  if (lead < 0xC2) {
    return {1, false};  // a continuation byte, or an overlong two-byte form
  } else if (lead < 0xE0) {
    length = 2;
  } else if (lead < 0xF0) {
    length = 3;
    if (lead == 0xE0) second_min = 0xA0;  // overlong
    if (lead == 0xED) second_max = 0x9F;  // surrogates
  } else if (lead < 0xF5) {
    length = 4;
    if (lead == 0xF0) second_min = 0x90;  // overlong
    if (lead == 0xF4) second_max = 0x8F;  // above U+10FFFF
  } else {
    return {1, false};
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (i + k >= text.size()) return {k, false};
    const unsigned char c = byte_at(text, i + k);
    const bool fits = k == 1 ? (c >= second_min && c <= second_max) : is_continuation(c);
    if (!fits) return {k, false};
  }
  return {length, true};
}

// Length of the well-formed UTF-8 sequence that starts at `i`, or 0.
std::size_t sequence_length(std::string_view text, std::size_t i) {
  const Utf8Step step = utf8_step(text, i);
  return step.well_formed ? step.length : 0;
}

char32_t decode(std::string_view text, std::size_t i, std::size_t length) {
  const unsigned char lead = byte_at(text, i);
  if (length == 1) return lead;
  char32_t cp = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) cp = cp << 6 | (byte_at(text, i + k) & 0x3F);
  return cp;
}

// True when the eight bytes at `i` are all ASCII.
bool ascii_word(std::string_view text, std::size_t i) {
  std::uint64_t word;
  std::memcpy(&word, text.substr(i, sizeof word).data(), sizeof word);
  return (word & kHighBits) == 0;
}

// Index just past the leading White_Space characters.
std::size_t skip_leading_whitespace(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // An ASCII byte is a whole character: no decoding needed.
    if (const unsigned char byte = byte_at(text, i); byte < 0x80) {
      if (!is_unicode_whitespace(byte)) break;
      ++i;
      continue;
    }
    const std::size_t length = sequence_length(text, i);
    if (length == 0 || !is_unicode_whitespace(decode(text, i, length))) break;
    i += length;
  }
  return i;
}

// Index just past the last character that is not White_Space, not below `begin`.
std::size_t skip_trailing_whitespace(std::string_view text, std::size_t begin) {
  std::size_t end = text.size();
  while (end > begin) {
    if (const unsigned char byte = byte_at(text, end - 1); byte < 0x80) {
      if (!is_unicode_whitespace(byte)) break;
      --end;
      continue;
    }
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && is_continuation(byte_at(text, start))) --start;
    const std::size_t length = sequence_length(text, start);
    if (length != end - start || !is_unicode_whitespace(decode(text, start, length))) break;
    end = start;
  }
  return end;
}

using IcuCaseMapping = std::int32_t (*)(const char*, std::uint32_t, const char*, std::int32_t, char*, std::int32_t,
                                        icu::Edits*, UErrorCode&);

// Appends the mapping of `text` to `out`; false, with `out` as it was, for
// invalid UTF-8 or a failure of the mapper.
bool map_case(std::string_view text, bool upper, IcuCaseMapping mapping, SecureString& out) {
  const std::size_t base = out.size();
  if (is_ascii(text)) {
    out.append(text.data(), text.size());
    for (std::size_t i = base; i < out.size(); ++i) {
      char& c = out[i];
      if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return true;
  }
  if (!is_valid_utf8(text)) return false;
  // A full mapping can at most triple the byte count (U+0390 becomes three
  // two-byte characters); ICU measures in 32-bit lengths.
  if (text.size() > INT32_MAX / 3) return false;
  const auto source_length = static_cast<std::int32_t>(text.size());
  std::size_t room = text.size() + text.size() / 4 + 8;
  for (int attempt = 0; attempt < 2; ++attempt) {
    out.resize(base + room, '\0');
    UErrorCode status = U_ZERO_ERROR;
    // The empty locale is the root locale: no Turkish, Lithuanian or other
    // language-specific rules.
    const std::int32_t written =
        mapping("", 0, text.data(), source_length, out.data() + base, static_cast<std::int32_t>(room), nullptr, status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0 && written > 0) {
      room = static_cast<std::size_t>(written);
      continue;
    }
    if (U_FAILURE(status) || written < 0) break;
    out.resize(base + static_cast<std::size_t>(written));
    return true;
  }
  secure_wipe(out.data() + base, out.size() - base);
  out.resize(base);
  return false;
}

std::optional<SecureString> map_case(std::string_view text, bool upper, IcuCaseMapping mapping) {
  SecureString out;
  if (!map_case(text, upper, mapping, out)) return std::nullopt;
  return out;
}

}  // namespace

bool is_ascii(std::string_view text) noexcept {
  std::size_t i = 0;
  for (; text.size() - i >= 8; i += 8) {
    if (!ascii_word(text, i)) return false;
  }
  for (; i < text.size(); ++i) {
    if (byte_at(text, i) >= 0x80) return false;
  }
  return true;
}

std::optional<char32_t> next_code_point(std::string_view text, std::size_t& at) noexcept {
  const Utf8Step step = utf8_step(text, at);
  const std::size_t start = at;
  at += step.length;
  if (!step.well_formed) return std::nullopt;
  return decode(text, start, step.length);
}

namespace {
template <class Text>
Text utf8_lossy_into(std::span<const std::uint8_t> bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  const std::string_view text = as_text(bytes);
  Text out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Step step = utf8_step(text, i);
    const std::string_view piece = step.well_formed ? text.substr(i, step.length) : kReplacement;
    out.append(piece.data(), piece.size());
    i += step.length;
  }
  return out;
}
}  // namespace

std::string utf8_lossy(std::span<const std::uint8_t> bytes) { return utf8_lossy_into<std::string>(bytes); }

SecureString utf8_lossy_secret(std::span<const std::uint8_t> bytes) { return utf8_lossy_into<SecureString>(bytes); }

bool is_valid_utf8(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size()) {
    if (text.size() - i >= 8 && ascii_word(text, i)) {
      i += 8;
      continue;
    }
    const std::size_t length = sequence_length(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::size_t utf16_length(std::string_view text) noexcept {
  // Every character has one lead byte; four-byte characters need a surrogate pair.
  std::size_t units = 0;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    units += static_cast<std::size_t>(!is_continuation(b)) + static_cast<std::size_t>(b >= 0xF0);
  }
  return units;
}

bool is_unicode_whitespace(char32_t code_point) noexcept {
  if (code_point < 0x80) return code_point == ' ' || (code_point >= 0x09 && code_point <= 0x0D);
  if (code_point > 0x10FFFF) return false;
  return u_isUWhiteSpace(static_cast<UChar32>(code_point)) != 0;
}

std::string_view trim_unicode_whitespace(std::string_view text) noexcept {
  const std::size_t begin = skip_leading_whitespace(text);
  const std::size_t end = skip_trailing_whitespace(text, begin);
  return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) noexcept { return skip_leading_whitespace(text) == text.size(); }

std::optional<SecureString> to_lower_full(std::string_view text) {
  return map_case(text, false, &icu::CaseMap::utf8ToLower);
}

std::optional<SecureString> to_upper_full(std::string_view text) {
  return map_case(text, true, &icu::CaseMap::utf8ToUpper);
}

bool append_lower_full(std::string_view text, SecureString& out) {
  return map_case(text, false, &icu::CaseMap::utf8ToLower, out);
}

std::size_t scalar_count(std::string_view text) noexcept {
  std::size_t count = 0;
  for (char c : text) count += static_cast<std::size_t>(!is_continuation(static_cast<unsigned char>(c)));
  return count;
}

CollapsedText collapse_whitespace(std::string_view text, std::size_t max_scalars) {
  CollapsedText result;
  std::size_t kept = 0;
  bool gap = false;  // White_Space seen since the last character kept
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const std::optional<char32_t> cp = next_code_point(text, i);
    if (cp && is_unicode_whitespace(*cp)) {
      gap = true;
      continue;
    }
    // The separator counts as a character of its own, so the text may end in
    // it when the cut falls right after it.
    for (const bool separator : {true, false}) {
      if (separator && (!gap || result.text.empty())) continue;
      if (kept == max_scalars) {
        result.cut = true;
        return result;
      }
      if (separator) {
        result.text.push_back(' ');
      } else {
        result.text.append(text.substr(start, i - start));
      }
      ++kept;
    }
    gap = false;
  }
  return result;
}

}  // namespace tolvane
