#pragma once
// The passphrase generator's 864 words, lower-case ASCII, in ascending byte
// order; a word is chosen by its position.

#include <array>
#include <string_view>

namespace tolvane::authenticators {

inline constexpr std::size_t kWordCount = 864;
extern const std::array<std::string_view, kWordCount> kWordList;

}  // namespace tolvane::authenticators
