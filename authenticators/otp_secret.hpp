#pragma once
// The shared key of a one-time-code configuration: the loose base32 text a
// user pastes (spaces, hyphens, lower case, "=" fill) made plain, then decoded.

#include <optional>
#include <string_view>

#include "support/secure_memory.hpp"

namespace tolvane::authenticators {

// Drops every White_Space character and every "-", upper-cases ASCII a-z only
// and stops at the first "=" (which goes with everything after it). Any other
// character is kept as it is, to be refused by the decoding.
SecureString normalize_otp_secret(std::string_view text);

// Base32 (A-Z for 0-25, 2-7 for 26-31) of plain text, five bits per
// character, most significant first; each full eight bits make a key byte and
// fewer left at the end are dropped. Nothing for a character outside the
// alphabet or a text too short for one byte.
std::optional<SecureBytes> decode_otp_secret(std::string_view plain);

}  // namespace tolvane::authenticators
