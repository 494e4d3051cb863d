#pragma once
// Strict text codecs for binary data.
//
// Decoders refuse anything but the canonical encoding: the decoded bytes must
// encode back to exactly the given text.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/secure_memory.hpp"

namespace tolvane {

using ByteSpan = std::span<const std::uint8_t>;

// Standard base64 with "=" padding.
std::string base64_encode(ByteSpan bytes);
std::optional<SecureBytes> base64_decode(std::string_view text);

// Unpadded base64url; "=" is refused.
std::string base64url_encode(ByteSpan bytes);
std::optional<SecureBytes> base64url_decode(std::string_view text);

// Lower-case hexadecimal; the decoder accepts lower-case digits only.
std::string hex_encode(ByteSpan bytes);
std::optional<SecureBytes> hex_decode(std::string_view text);

}  // namespace tolvane
