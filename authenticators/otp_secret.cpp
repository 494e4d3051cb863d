#include "authenticators/otp_secret.hpp"

#include <cstdint>

#include "support/text.hpp"

namespace tolvane::authenticators {

SecureString normalize_otp_secret(std::string_view text) {
  SecureString plain;
  plain.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      ++at;
      if (byte == '=') break;
      if (byte == '-' || is_unicode_whitespace(byte)) continue;
      plain.push_back(byte >= 'a' && byte <= 'z' ? static_cast<char>(byte - ('a' - 'A')) : static_cast<char>(byte));
      continue;
    }
    // A character beyond ASCII is dropped when it is White_Space and kept
    // otherwise (an ill-formed sequence included), bytes unchanged.
    const std::size_t start = at;
    const std::optional<char32_t> code_point = next_code_point(text, at);
    if (code_point && is_unicode_whitespace(*code_point)) continue;
    plain.append(text.substr(start, at - start));
  }
  return plain;
}

std::optional<SecureBytes> decode_otp_secret(std::string_view plain) {
  SecureBytes key;
  key.reserve(plain.size() * 5 / 8);
  std::uint32_t bits = 0;  // at most 12 pending bits
  int pending = 0;
  for (const char c : plain) {
    std::uint32_t value = 0;
    if (c >= 'A' && c <= 'Z') {
      value = static_cast<std::uint32_t>(c - 'A');
    } else if (c >= '2' && c <= '7') {
      value = static_cast<std::uint32_t>(c - '2' + 26);
    } else {
      return std::nullopt;
    }
    bits = (bits << 5 | value) & 0xFFFu;
    pending += 5;
    if (pending >= 8) {
      pending -= 8;
      key.push_back(static_cast<std::uint8_t>(bits >> pending));
    }
  }
  if (key.empty()) return std::nullopt;
  return key;
}

}  // namespace tolvane::authenticators
