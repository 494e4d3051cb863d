#pragma once
// Hexadecimal for test vectors through the project's codec: either case in
// (white space between groups allowed), lower case out. A vector with any
// other character throws, so a typo fails its test instead of shifting bytes.

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/codec.hpp"

namespace tolvane::test {

inline std::vector<std::uint8_t> unhex(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') digits.push_back(c);
  }
  const auto bytes = hex_decode_any_case(digits);
  if (!bytes) throw std::invalid_argument("not a hexadecimal test vector: " + std::string(text));
  return {bytes->begin(), bytes->end()};
}

inline std::string tohex(std::span<const std::uint8_t> bytes) { return hex_encode(bytes); }

}  // namespace tolvane::test
