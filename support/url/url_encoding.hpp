#pragma once
// Percent-encoding of URL parts (internal to the URL parser).

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "support/secure_memory.hpp"
#include "support/url/url.hpp"

namespace tolvane::url_detail {

// Which ASCII bytes a part writes as %XX; bytes from 0x80 up always are.
struct EncodeSet {
  std::array<bool, 128> encode{};
};

constexpr EncodeSet make_set(std::string_view extra) {
  EncodeSet set;
  for (std::size_t c = 0; c < 0x20; ++c) set.encode[c] = true;
  set.encode[0x7F] = true;
  for (char c : extra) set.encode[static_cast<unsigned char>(c)] = true;
  return set;
}

inline constexpr EncodeSet kC0ControlSet = make_set("");
inline constexpr EncodeSet kFragmentSet = make_set(" \"<>`");
inline constexpr EncodeSet kQuerySet = make_set(" \"#<>");
inline constexpr EncodeSet kSpecialQuerySet = make_set(" \"#<>'");
inline constexpr EncodeSet kPathSet = make_set(" \"#<>?^`{}");
inline constexpr EncodeSet kUserinfoSet = make_set(" \"#<>?^`{}/:;=@[\\]|");

inline bool needs_encoding(const EncodeSet& set, unsigned char c) noexcept { return c >= 0x80 || set.encode[c]; }

// Appends `text` with every byte of `set` written as %XX (upper-case hex).
inline void append_encoded(SecureString& out, std::string_view text, const EncodeSet& set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!needs_encoding(set, c)) continue;
    out.append(text.data() + run, i - run);
    const char escaped[3] = {'%', kHex[c >> 4], kHex[c & 15]};
    out.append(escaped, 3);
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
}

inline constexpr bool is_ascii_alpha(char c) noexcept { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
inline constexpr bool is_ascii_digit(char c) noexcept { return c >= '0' && c <= '9'; }
inline constexpr char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; }

// The value of a hexadecimal digit of either case, or -1.
inline constexpr int hex_value(char c) noexcept {
  if (is_ascii_digit(c)) return c - '0';
  const char l = ascii_lower(c);
  if (l >= 'a' && l <= 'f') return l - 'a' + 10;
  return -1;
}

// Appends `text` percent-decoded: every '%' followed by two hexadecimal
// digits becomes the byte they name; every other byte, a '%' that does not
// start such a triple included, is kept.
inline void append_percent_decoded(SecureString& out, std::string_view text) {
  std::size_t run = 0;
  for (std::size_t i = 0; i + 2 < text.size(); ++i) {
    if (text[i] != '%' || hex_value(text[i + 1]) < 0 || hex_value(text[i + 2]) < 0) continue;
    out.append(text.data() + run, i - run);
    out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
    i += 2;
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
}

// Appends the host serialised by the host parser and gives its kind, or
// nothing when the text is not a valid host. `special` picks the host parser
// of special URLs (domains and IP addresses) over the opaque hosts of other
// schemes.
std::optional<UrlHostKind> append_host(SecureString& out, std::string_view text, bool special);

// True when the last label (after one final dot is dropped) reads as a
// number: such a host is an IPv4 address or nothing.
bool ends_in_a_number(std::string_view text) noexcept;

}  // namespace tolvane::url_detail
