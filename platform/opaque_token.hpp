#pragma once
// Session handles and save tokens: 32 bytes from the request's random source,
// written as 43 characters of unpadded base64url.

#include <cstddef>
#include <string_view>

#include "support/random_source.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::platform {

inline constexpr std::size_t kOpaqueTokenBytes = 32;
inline constexpr std::size_t kOpaqueTokenLength = 43;

// A fresh token from `random`. A failing source is an internal fault; callers
// draw before taking the session table lock so that it cannot poison the table.
SecureString draw_opaque_token(RandomSource& random);

// Equality of two handle or token texts that takes the same time wherever
// they differ.
bool tokens_equal(std::string_view a, std::string_view b) noexcept;

}  // namespace tolvane::platform
