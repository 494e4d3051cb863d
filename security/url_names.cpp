#include "security/url_names.hpp"

#include "support/url/public_suffix.hpp"
#include "support/url/url.hpp"

namespace tolvane::security {

namespace {

// Only the host is looked at: the rest of the address is not read.
std::optional<UrlSchemeAndHost> parse_stored_address(std::string_view text) {
  if (text.find("://") != std::string_view::npos) return url_parse_scheme_and_host(text);
  SecureString with_scheme("https://");
  with_scheme += text;
  return url_parse_scheme_and_host(with_scheme.view());
}

}  // namespace

std::optional<SecureString> url_host(std::string_view text) {
  const std::optional<UrlSchemeAndHost> url = parse_stored_address(text);
  const std::optional<std::string_view> host = url ? url->host() : std::nullopt;
  if (!host || host->empty()) return std::nullopt;
  // Domains come out of the parser in lower case already; an opaque host of
  // another scheme keeps the case it was written in.
  SecureString lowered(*host);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

std::optional<StoredAddress> read_stored_address(std::string_view text) {
  std::optional<SecureString> host = url_host(text);
  if (!host) return std::nullopt;
  StoredAddress address{std::move(*host), std::nullopt};
  address.registrable_domain = registrable_domain(address.host.view());
  return address;
}

}  // namespace tolvane::security
