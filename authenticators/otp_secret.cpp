#include "authenticators/otp_secret.hpp"

#include <array>
#include <cstdint>

#include "support/text.hpp"

namespace tolvane::authenticators {
namespace {

constexpr std::uint8_t kNotBase32 = 0xFF;

// The 5-bit value of each byte: A-Z are 0-25 and 2-7 are 26-31.
constexpr std::array<std::uint8_t, 256> kBase32Values = [] {
  std::array<std::uint8_t, 256> values{};
  values.fill(kNotBase32);
  for (int c = 'A'; c <= 'Z'; ++c) values[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - 'A');
  for (int c = '2'; c <= '7'; ++c) values[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - '2' + 26);
  return values;
}();

}  // namespace

SecureString normalize_otp_secret(std::string_view text) {
  // Written in place into a buffer of the text's size, then cut to length.
  SecureString plain(text.size(), '\0');
  char* const out = plain.data();
  std::size_t written = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      ++at;
      if (byte == '=') break;
      if (byte == '-' || is_unicode_whitespace(byte)) continue;
      out[written++] = static_cast<char>(byte >= 'a' && byte <= 'z' ? byte - ('a' - 'A') : byte);
      continue;
    }
    // A character beyond ASCII is dropped when it is White_Space and kept
    // otherwise (an ill-formed sequence included), bytes unchanged.
    const std::size_t start = at;
    const std::optional<char32_t> code_point = next_code_point(text, at);
    if (code_point && is_unicode_whitespace(*code_point)) continue;
    for (std::size_t i = start; i < at; ++i) out[written++] = text[i];
  }
  plain.resize(written);
  return plain;
}

std::optional<SecureBytes> decode_otp_secret(std::string_view plain) {
  SecureBytes key(plain.size() * 5 / 8);
  std::size_t written = 0;
  std::uint32_t bits = 0;  // at most 12 pending bits
  int pending = 0;
  for (const char c : plain) {
    const std::uint8_t value = kBase32Values[static_cast<unsigned char>(c)];
    if (value == kNotBase32) return std::nullopt;
    bits = (bits << 5 | value) & 0xFFFu;
    pending += 5;
    if (pending >= 8) {
      pending -= 8;
      key[written++] = static_cast<std::uint8_t>(bits >> pending);
    }
  }
  if (written == 0) return std::nullopt;
  return key;
}

}  // namespace tolvane::authenticators
