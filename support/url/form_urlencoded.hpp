#pragma once
// The application/x-www-form-urlencoded parser of the URL Standard, as a
// browser's URLSearchParams reads a query: pairs split at '&' (empty pieces
// skipped), name and value split at the first '=', '+' read as a space, %XX
// decoded, and the bytes then read as UTF-8 with every ill-formed sequence
// replaced by U+FFFD.
//
// Queries carry secrets (a one-time-code key), so every name and value lives
// in zeroing storage.

#include <string_view>
#include <vector>

#include "support/secure_memory.hpp"

namespace tolvane {

struct FormPair {
  SecureString name;
  SecureString value;
};

using FormPairs = std::vector<FormPair, SecureAllocator<FormPair>>;

// The pairs of `text` in their order, repeated names included.
FormPairs parse_form_urlencoded(std::string_view text);

}  // namespace tolvane
