// The URL parser on arbitrary bytes.
//
// A text that parses serialises to a text that parses to the same URL (same
// serialisation and parts); after the setters the autofill code uses, the text
// still reads back unchanged. The autofill normalisation of its own output
// gives the same text, the public-suffix lookup takes any host, and the
// host read into a buffer is the one the scheme-and-host reading gives.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "security/service_matching.hpp"
#include "support/url/public_suffix.hpp"
#include "support/url/url.hpp"

namespace {

using namespace tolvane;

void check(bool condition) {
  if (!condition) std::abort();
}

void check_reads_back(const Url& url) {
  const auto again = url_parse(url.href());
  check(again.has_value());
  check(again->href() == url.href());
  check(again->host() == url.host() && again->port() == url.port() && again->path() == url.path() &&
        again->query() == url.query() && again->fragment() == url.fragment() && again->username() == url.username() &&
        again->password() == url.password());
}

void check_normalisation_is_stable(std::string_view text, bool keep_path_and_query) {
  const auto first = security::normalize_url(text, keep_path_and_query);
  if (!first) return;
  const auto second = security::normalize_url(first->href(), keep_path_and_query);
  check(second.has_value() && second->href() == first->href());
}

void check_host_into_agrees(std::string_view text) {
  const auto parts = url_parse_scheme_and_host(text);
  const std::optional<std::string_view> expected = parts ? parts->host() : std::nullopt;
  SecureString host("an earlier host");
  const auto kind = url_parse_host_into(text, host);
  check(kind.has_value() == expected.has_value());
  check(kind ? host.view() == *expected && *kind == parts->host_kind() : host.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto url = url_parse(text)) {
    check_reads_back(*url);
    if (const auto host = url->host()) (void)registrable_domain(*host);
    url_set_username_empty(*url);
    url_set_password_none(*url);
    url_set_path_empty(*url);
    url_set_query_none(*url);
    url_set_fragment_none(*url);
    check_reads_back(*url);
  }
  check_normalisation_is_stable(text, true);
  check_normalisation_is_stable(text, false);
  (void)url_parse_special_host(text);
  check_host_into_agrees(text);
  return 0;
}
