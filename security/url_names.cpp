#include "security/url_names.hpp"

#include "support/url/public_suffix.hpp"
#include "support/url/url.hpp"

namespace tolvane::security {

bool url_host_into(std::string_view text, SecureString& host) {
  std::optional<UrlHostKind> kind;
  if (text.find("://") != std::string_view::npos) {
    kind = url_parse_host_into(text, host);
  } else {
    SecureString with_scheme("https://");
    with_scheme += text;
    kind = url_parse_host_into(with_scheme.view(), host);
  }
  if (!kind || host.empty()) return false;
  // Domains come out of the parser in lower case already; an opaque host of
  // another scheme keeps the case it was written in.
  for (char& c : host) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return true;
}

std::optional<StoredAddress> read_stored_address(std::string_view text) {
  StoredAddress address;
  if (!url_host_into(text, address.host)) return std::nullopt;
  (void)registrable_domain_into(address.host.view(), address.registrable_domain);
  return address;
}

}  // namespace tolvane::security
