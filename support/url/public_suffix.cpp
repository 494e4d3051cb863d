#include "support/url/public_suffix.hpp"

#include <libpsl.h>

#include <cstring>

#include "support/url/url_encoding.hpp"

namespace tolvane {
namespace {

// Four dotted decimal numbers, as the URL parser writes an IPv4 host.
bool is_dotted_ipv4(std::string_view host) noexcept {
  int parts = 0;
  std::size_t digits = 0;
  for (char c : host) {
    if (url_detail::is_ascii_digit(c)) {
      if (++digits > 3) return false;
    } else if (c == '.' && digits > 0) {
      ++parts;
      digits = 0;
    } else {
      return false;
    }
  }
  return parts == 3 && digits > 0;
}

}  // namespace

std::optional<SecureString> registrable_domain(std::string_view host) {
  const bool final_dot = !host.empty() && host.back() == '.';
  if (final_dot) host.remove_suffix(1);
  if (host.empty() || host.front() == '[' || is_dotted_ipv4(host)) return std::nullopt;
  SecureString name;
  name.reserve(host.size() + 1);
  for (char c : host) name += url_detail::ascii_lower(c);
  const char* found = psl_registrable_domain(psl_builtin(), name.c_str());
  if (found == nullptr) return std::nullopt;
  SecureString result(std::string_view(found, std::strlen(found)));
  if (final_dot) result += '.';
  return result;
}

}  // namespace tolvane
