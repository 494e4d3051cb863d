#pragma once
// The registrable domain of a host name: its public suffix plus the one label
// to its left.
//
// The suffixes come from libpsl's built-in list (compiled into the library,
// never read from a file at run time), with the rules of both of its
// sections; a name under no listed suffix has its last label as suffix.

#include <optional>
#include <string_view>

#include "support/secure_memory.hpp"

namespace tolvane {

// The registrable domain in lower-case ASCII, or nothing for a public suffix
// itself, an empty name and an IP address (a bracketed IPv6 address or a
// dotted IPv4 address), which stands for itself. ASCII letters are compared
// without case; a name with one final dot is looked up without it and its
// registrable domain ends in a dot too.
std::optional<SecureString> registrable_domain(std::string_view host);

// The same written into `out` (its former content replaced, its buffer
// reused, so a reader of many hosts allocates little); false, with `out`
// emptied, where registrable_domain() gives nothing.
bool registrable_domain_into(std::string_view host, SecureString& out);

}  // namespace tolvane
