#pragma once
// The XML reading of a key file (versions 1.0 and 2.0).

#include <cstdint>
#include <optional>
#include <span>

#include "support/secure_memory.hpp"

namespace tolvane::keepass {

// The key-file component from the file's XML form, or nothing when the file
// is not read as an XML key file (not XML, malformed, ill-formed UTF-8 in
// text, no KeyFile/Key/Data text, or an entity expanded inside an attribute
// value) and the length rules apply.
std::optional<SecureBytes> read_xml_key_file(std::span<const std::uint8_t> file);

}  // namespace tolvane::keepass
