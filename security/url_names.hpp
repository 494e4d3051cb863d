#pragma once
// The names under which a stored web address is looked up in the security
// data set: its host, and the host's registrable domain when that differs.

#include <optional>
#include <string_view>

#include "support/secure_memory.hpp"

namespace tolvane::security {

// One stored address read once: its host in lower case and the host's
// registrable domain. An IP address has no registrable domain: it is looked
// up, and grouped into accounts, under itself alone.
struct StoredAddress {
  SecureString host;
  SecureString registrable_domain;  // empty when the host has none

  // The first and second look-up names: the host, then the registrable
  // domain when there is one that differs from the host.
  const SecureString* second_lookup_name() const noexcept {
    return !registrable_domain.empty() && registrable_domain.view() != host.view() ? &registrable_domain : nullptr;
  }
  // The registrable domain, or the host when it has none.
  std::string_view base_domain() const noexcept {
    return !registrable_domain.empty() ? registrable_domain.view() : host.view();
  }
};

// Without "://" the text is read as if "https://" stood in front of it.
// Nothing when it does not parse as an absolute URL or has no host.
std::optional<StoredAddress> read_stored_address(std::string_view text);

// The host of the stored address in lower case, into `host`, whose buffer a
// reader of many addresses reuses; false when it does not parse or has no host.
bool url_host_into(std::string_view text, SecureString& host);

}  // namespace tolvane::security
