#include "support/url/public_suffix.hpp"

#include <libpsl.h>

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

bool registrable_domain_into(std::string_view host, SecureString& out) {
  out.clear();
  const bool final_dot = !host.empty() && host.back() == '.';
  if (final_dot) host.remove_suffix(1);
  if (host.empty() || host.front() == '[' || is_dotted_ipv4(host)) return false;
  // The lower-case name, then the registrable domain, which ends it, moved to
  // the front of the same buffer.
  out.assign(host.data(), host.size());
  for (char& c : out) c = url_detail::ascii_lower(c);
  // libpsl answers with a pointer into the name it was given, or nullptr.
  const char* found = psl_registrable_domain(psl_builtin(), out.c_str());
  if (found == nullptr) {
    out.clear();
    return false;
  }
  out.erase(0, static_cast<std::size_t>(found - out.data()));
  if (final_dot) out += '.';
  return true;
}

std::optional<SecureString> registrable_domain(std::string_view host) {
  SecureString domain;
  if (!registrable_domain_into(host, domain)) return std::nullopt;
  return domain;
}

}  // namespace tolvane
