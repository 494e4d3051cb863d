#include "security/service_matching.hpp"

#include "security/autofill_item.hpp"
#include "support/api_errors.hpp"
#include "support/text.hpp"
#include "support/url/public_suffix.hpp"

namespace tolvane::security {
namespace {

bool equal_ascii_folded(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// Full lower-casing; ASCII text only folds its letters.
SecureString lower(std::string_view text) {
  if (is_ascii(text)) {
    SecureString out(text);
    for (char& c : out) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c;
    return out;
  }
  auto mapped = to_lower_full(text);
  return mapped ? std::move(*mapped) : SecureString(text);
}

// What "base-domain" compares: the registrable domain, or the host itself.
SecureString base_domain_of(std::string_view host) {
  auto domain = registrable_domain(host);
  return domain ? std::move(*domain) : lower(host);
}

bool matches_advanced(const ItemAddresses::Address& address, const ParsedServiceIdentifier& identifier) {
  if (!identifier.url || address.entry == nullptr) return false;
  if (!address.pattern) {
    const SecureString* text = item_text(*address.entry, "advancedPattern");
    address.pattern = text != nullptr ? normalize_url(text->view(), true) : std::nullopt;
  }
  const std::optional<Url>& pattern = *address.pattern;
  if (!pattern) return false;
  const SecureString* type = item_text(*address.entry, "advancedMatchType");
  const std::string_view type_word = type != nullptr ? type->view() : "exact-url";
  const std::string_view wanted = identifier.url->href();
  if (type_word == "exact-url") return wanted == pattern->href();
  if (type_word == "url-prefix") return wanted.starts_with(pattern->href());
  return false;
}

std::optional<AutofillMatchType> match_address(const ItemAddresses::Address& address,
                                               const RequestIdentifier& identifier) {
  const std::string_view stored = *address.url->host();
  const std::string_view candidate = identifier.parsed.host();
  if (address.mode == "exact-host") {
    if (equal_ascii_folded(stored, candidate)) return AutofillMatchType::Exact;
  } else if (address.mode == "host-and-subdomains") {
    if (host_matches(stored, candidate)) return AutofillMatchType::ParentDomain;
  } else if (address.mode == "base-domain") {
    if (!address.base_domain) address.base_domain = base_domain_of(stored);
    if (address.base_domain->view() == identifier.base_domain.view()) return AutofillMatchType::ParentDomain;
  } else if (address.mode == "advanced") {
    if (matches_advanced(address, identifier.parsed)) return AutofillMatchType::Exact;
  }
  return std::nullopt;
}

AutofillTransport transport_of(const ItemAddresses::Address& address, const ParsedServiceIdentifier& identifier) {
  if (!identifier.url) return AutofillTransport::Unknown;
  if (identifier.url->scheme() == "http") {
    return address.url->scheme() == "https" ? AutofillTransport::DowngradeBlocked : AutofillTransport::InsecureHttp;
  }
  return AutofillTransport::Secure;
}

}  // namespace

std::string_view match_type_name(AutofillMatchType type) noexcept {
  switch (type) {
    case AutofillMatchType::Exact: return "exact";
    case AutofillMatchType::ParentDomain: return "parent-domain";
    case AutofillMatchType::UserSelected: break;
  }
  return "user-selected";
}

std::string_view transport_name(AutofillTransport transport) noexcept {
  switch (transport) {
    case AutofillTransport::Secure: return "secure";
    case AutofillTransport::InsecureHttp: return "insecure-http";
    case AutofillTransport::DowngradeBlocked: return "downgrade-blocked";
    case AutofillTransport::Unknown: break;
  }
  return "unknown";
}

std::optional<Url> normalize_url(std::string_view text, bool keep_path_and_query) {
  const std::string_view trimmed = trim_unicode_whitespace(text);
  auto url = url_parse(trimmed);
  if (!url) {
    SecureString prefixed("https://");
    prefixed.append(trimmed);
    url = url_parse(prefixed.view());
  }
  if (!url || (url->scheme() != "http" && url->scheme() != "https")) return std::nullopt;
  if (!keep_path_and_query) {
    url_set_path_empty(*url);
    url_set_query_none(*url);
    url_set_fragment_none(*url);
  }
  return url;
}

Result<ParsedServiceIdentifier, ApiError> parse_service_identifier(const ServiceIdentifier& identifier) {
  const std::string_view text = trim_unicode_whitespace(identifier.identifier.view());
  if (text.empty() || text.size() > kMaxServiceIdentifierBytes) return fail(api_errors::autofill_identifier_invalid);
  ParsedServiceIdentifier parsed;
  parsed.text = SecureString(text);
  if (identifier.kind != ServiceIdentifierKind::App) {
    parsed.url = normalize_url(text, identifier.kind == ServiceIdentifierKind::Url);
  }
  return parsed;
}

Result<std::vector<ParsedServiceIdentifier>, ApiError> parse_service_identifiers(
    std::span<const ServiceIdentifier> identifiers) {
  if (identifiers.size() > kMaxServiceIdentifiers) return fail(api_errors::autofill_too_many_identifiers);
  std::vector<ParsedServiceIdentifier> parsed;
  parsed.reserve(identifiers.size());
  for (const ServiceIdentifier& identifier : identifiers) {
    auto one = parse_service_identifier(identifier);
    if (!one) return fail(one.error());
    parsed.push_back(std::move(one).value());
  }
  return parsed;
}

std::vector<SecureString> read_excluded_hosts(const JsonValue& settings) {
  std::vector<SecureString> hosts;
  const JsonValue* autofill = settings.find("autofill");
  const JsonValue* excluded = autofill != nullptr ? autofill->find("excludedHosts") : nullptr;
  const JsonArray* list = excluded != nullptr ? excluded->as_array() : nullptr;
  if (list == nullptr) return hosts;
  for (const JsonValue& element : *list) {
    const SecureString* text = element.as_string();
    if (text == nullptr) continue;
    SecureString host = lower(trim_unicode_whitespace(text->view()));
    if (host.empty()) continue;
    // Request hosts are in ASCII form without a final dot; an excluded host
    // written in Unicode or with that dot has to be too, or it excludes nothing.
    if (auto parsed = url_parse_special_host(host.view())) host = std::move(*parsed);
    if (host.size() > 1 && host.back() == '.') host.pop_back();
    hosts.push_back(std::move(host));
  }
  return hosts;
}

Result<AutofillRequest, ApiError> prepare_autofill_request(std::span<const ServiceIdentifier> identifiers,
                                                           const JsonValue& settings) {
  auto parsed = parse_service_identifiers(identifiers);
  if (!parsed) return fail(parsed.error());
  const std::vector<SecureString> excluded = read_excluded_hosts(settings);
  AutofillRequest request;
  request.identifiers.reserve(parsed->size());
  for (ParsedServiceIdentifier& one : *parsed) {
    RequestIdentifier identifier;
    identifier.parsed = std::move(one);
    if (identifier.parsed.url) {
      const std::string_view host = identifier.parsed.host();
      for (const SecureString& stored : excluded) {
        identifier.excluded = identifier.excluded || host_matches(stored.view(), host);
      }
      identifier.base_domain = base_domain_of(host);
    }
    request.identifiers.push_back(std::move(identifier));
  }
  return request;
}

bool host_matches(std::string_view stored, std::string_view candidate) {
  if (equal_ascii_folded(stored, candidate)) return true;
  if (is_ascii(stored) && is_ascii(candidate)) {
    return candidate.size() > stored.size() && candidate[candidate.size() - stored.size() - 1] == '.' &&
           equal_ascii_folded(candidate.substr(candidate.size() - stored.size()), stored);
  }
  const SecureString lower_stored = lower(stored);
  const SecureString lower_candidate = lower(candidate);
  const std::string_view c = lower_candidate.view();
  const std::string_view s = lower_stored.view();
  return c.size() > s.size() && c.ends_with(s) && c[c.size() - s.size() - 1] == '.';
}

ItemAddresses::ItemAddresses(const JsonValue& item) {
  const auto usable_text = [](const JsonValue* value) -> const SecureString* {
    const SecureString* text = value != nullptr ? value->as_string() : nullptr;
    return text != nullptr && !is_blank(text->view()) ? text : nullptr;
  };
  if (const JsonValue* urls = item.find("urls"); urls != nullptr && urls->is_array()) {
    for (const JsonValue& entry : *urls->as_array()) {
      const SecureString* url = entry.is_object() ? usable_text(entry.find("url")) : nullptr;
      if (url == nullptr) continue;
      Address address;
      address.entry = &entry;
      const SecureString* mode = item_text(entry, "matchMode");
      address.mode = mode != nullptr ? mode->view() : std::string_view("exact-host");
      address.url = normalize_url(url->view(), true);
      addresses_.push_back(std::move(address));
    }
    if (!addresses_.empty()) return;
  }
  if (const SecureString* url = usable_text(item.find("url"))) {
    Address address;
    const JsonValue* subdomains = item.find("matchSubdomains");
    const bool below = subdomains != nullptr && subdomains->as_bool() != nullptr && *subdomains->as_bool();
    address.mode = below ? "host-and-subdomains" : "exact-host";
    address.url = normalize_url(url->view(), true);
    addresses_.push_back(std::move(address));
  }
}

std::optional<IdentifierMatch> match_item_to_identifiers(const ItemAddresses& item, const AutofillRequest& request) {
  for (std::size_t i = 0; i < request.identifiers.size(); ++i) {
    const RequestIdentifier& identifier = request.identifiers[i];
    if (!identifier.parsed.url || identifier.excluded) continue;
    for (const ItemAddresses::Address& address : item.addresses()) {
      if (!address.url || !address.url->host()) continue;
      if (const auto type = match_address(address, identifier)) {
        return IdentifierMatch{i, *type, transport_of(address, identifier.parsed)};
      }
    }
  }
  return std::nullopt;
}

}  // namespace tolvane::security
