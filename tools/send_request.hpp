#pragma once
// The programs of tools/ send their requests through the library here, and
// nowhere else.

#include <optional>
#include <string_view>

#include "support/secure_memory.hpp"

namespace tolvane::tools {

// Sends one request through the library's request function; the reply's text,
// or nothing when the library gives none. Replies carry secrets: the text
// stays in wiping storage, and the library's own copy is freed.
std::optional<SecureString> send_request(std::string_view request);

}  // namespace tolvane::tools
