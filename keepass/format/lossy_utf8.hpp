#pragma once
// Bytes as UTF-8 text, each ill-formed sequence replaced by U+FFFD (one
// replacement per maximal ill-formed subpart, as Unicode recommends).

#include <cstdint>
#include <span>
#include <string>

namespace tolvane::keepass {

std::string utf8_lossy(std::span<const std::uint8_t> bytes);

}  // namespace tolvane::keepass
