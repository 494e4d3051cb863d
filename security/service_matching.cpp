#include "security/service_matching.hpp"

#include <algorithm>

#include "security/item_terms.hpp"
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

bool matches_advanced(const ItemAddresses::Address& address, const ParsedServiceIdentifier& identifier,
                      std::string_view candidate) {
  if (!identifier.url || address.entry == nullptr) return false;
  // The identifier's URL text equals or starts with the pattern's, which
  // always has a path after its host: so both name the same host, and a
  // pattern on another host is passed over without a whole parse.
  if (!address.pattern_host) {
    const SecureString* text = doc::text(*address.entry, member::kAdvancedPattern);
    address.pattern_host = text != nullptr ? normalize_url_scheme_and_host(text->view()) : std::nullopt;
  }
  if (!*address.pattern_host || (*address.pattern_host)->host() != candidate) return false;
  if (!address.pattern)
    address.pattern = normalize_url(doc::text(*address.entry, member::kAdvancedPattern)->view(), true);
  const std::optional<Url>& pattern = *address.pattern;
  if (!pattern) return false;
  const std::string_view wanted = identifier.url->href();
  return address.mode == ItemAddresses::Address::Mode::AdvancedUrlPrefix ? wanted.starts_with(pattern->href())
                                                                         : wanted == pattern->href();
}

// `candidate` is `stored` or lies below it; both are hosts the URL parser
// wrote, so lower-case ASCII already.
[[gnu::always_inline]] inline bool is_at_or_below(std::string_view stored, std::string_view candidate) noexcept {
  return candidate.ends_with(stored) &&
         (candidate.size() == stored.size() || candidate[candidate.size() - stored.size() - 1] == '.');
}

using Mode = ItemAddresses::Address::Mode;

Mode mode_of(const JsonValue& entry) {
  const SecureString* word = doc::text(entry, member::kMatchMode);
  if (word == nullptr || word->view() == "exact-host") return Mode::ExactHost;
  if (word->view() == "host-and-subdomains") return Mode::HostAndSubdomains;
  if (word->view() == "base-domain") return Mode::BaseDomain;
  if (word->view() != "advanced") return Mode::Unknown;
  const SecureString* type = doc::text(entry, member::kAdvancedMatchType);
  if (type == nullptr || type->view() == "exact-url") return Mode::AdvancedExactUrl;
  if (type->view() == "url-prefix") return Mode::AdvancedUrlPrefix;
  return Mode::Unknown;
}

// Hosts written by the URL parser are lower-case ASCII, so the comparisons
// below give what folding ASCII case and lower-casing would.
std::optional<AutofillMatchType> match_address(const ItemAddresses::Address& address, std::string_view stored,
                                               const RequestIdentifier& identifier, std::string_view candidate) {
  switch (address.mode) {
    case Mode::ExactHost:
      if (stored == candidate) return AutofillMatchType::Exact;
      break;
    case Mode::HostAndSubdomains:
      if (is_at_or_below(stored, candidate)) return AutofillMatchType::ParentDomain;
      break;
    case Mode::BaseDomain:
      // The entry's registrable domain ends its host: a host that does not
      // end in the identifier's cannot share it, and needs no lookup.
      if (!is_at_or_below(identifier.base_domain.view(), stored)) break;
      if (!address.base_domain) address.base_domain = base_domain_of(stored);
      if (address.base_domain->view() == identifier.base_domain.view()) return AutofillMatchType::ParentDomain;
      break;
    case Mode::AdvancedExactUrl:
    case Mode::AdvancedUrlPrefix:
      if (matches_advanced(address, identifier.parsed, candidate)) return AutofillMatchType::Exact;
      break;
    case Mode::Unknown: break;
  }
  return std::nullopt;
}

// Whether the advanced pattern of `entry` can name one of `hosts`. Exact in
// one direction: false only when it cannot. A text of printable ASCII
// without '%' (so nothing is decoded, mapped or removed) yields, where its
// host is a domain, that host in lower case as one of the runs between the
// characters that delimit a host; a run with an upper-case letter or an IP
// address in the request leaves the question to the whole parse.
bool pattern_may_name(const JsonValue& entry, const RequestHosts& hosts) {
  const SecureString* pattern = doc::text(entry, member::kAdvancedPattern);
  if (pattern == nullptr) return false;
  if (!hosts.domains_only) return true;
  const std::string_view text = trim_unicode_whitespace(pattern->view());
  const auto delimits = [](char c) { return c == '/' || c == '\\' || c == '@' || c == ':' || c == '?' || c == '#'; };
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size()) {
      const char c = text[i];
      if (c <= 0x20 || c >= 0x7F || c == '%' || (c >= 'A' && c <= 'Z')) return true;
      if (!delimits(c)) continue;
    }
    if (hosts.hosts.contains(text.substr(start, i - start))) return true;
    start = i + 1;
  }
  return false;
}

// False when no identifier can match the address: its host (or an advanced
// pattern's) is none that its mode could pair with a request host.
bool may_match(const ItemAddresses::Address& address, const RequestHosts& hosts) {
  const std::optional<std::string_view> stored = address.url ? address.url->host() : std::nullopt;
  if (!stored) return false;
  switch (address.mode) {
    case Mode::ExactHost: return hosts.hosts.contains(*stored);
    case Mode::HostAndSubdomains: return hosts.host_suffixes.contains(*stored);
    case Mode::BaseDomain:
      for (std::string_view name = *stored;;) {
        if (hosts.base_domains.contains(name)) return true;
        const std::size_t dot = name.find('.');
        if (dot == std::string_view::npos) return false;
        name.remove_prefix(dot + 1);
      }
    case Mode::AdvancedExactUrl:
    case Mode::AdvancedUrlPrefix: return address.entry != nullptr && pattern_may_name(*address.entry, hosts);
    case Mode::Unknown: break;
  }
  return false;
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

namespace {

// The text trimmed and parsed by `parse`, or failing that with "https://" in
// front; nothing unless the scheme is http or https.
template <class Parse>
auto parse_web_address(std::string_view text, Parse&& parse) -> decltype(parse(text)) {
  const std::string_view trimmed = trim_unicode_whitespace(text);
  auto url = parse(trimmed);
  if (!url) {
    SecureString prefixed("https://");
    prefixed.append(trimmed);
    url = parse(prefixed.view());
  }
  if (!url || (url->scheme() != "http" && url->scheme() != "https")) return std::nullopt;
  return url;
}

}  // namespace

std::optional<UrlSchemeAndHost> normalize_url_scheme_and_host(std::string_view text) {
  return parse_web_address(text, url_parse_scheme_and_host);
}

std::optional<Url> normalize_url(std::string_view text, bool keep_path_and_query) {
  auto url = parse_web_address(text, url_parse);
  if (!url) return std::nullopt;
  if (!keep_path_and_query) {
    url_set_path_empty(*url);
    url_set_query_none(*url);
    url_set_fragment_none(*url);
  }
  return url;
}

Result<ParsedServiceIdentifier, ApiError> parse_service_identifier(const ServiceIdentifier& identifier) {
  const std::string_view text = trim_unicode_whitespace(identifier.identifier);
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
  const JsonValue* autofill = settings.find(member::kAutofill);
  const JsonValue* excluded = autofill != nullptr ? autofill->find(member::kExcludedHosts) : nullptr;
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
  // Gathered once the identifiers no longer move.
  RequestHosts& hosts = request.hosts;
  for (const RequestIdentifier& identifier : request.identifiers) {
    if (!identifier.parsed.url || identifier.excluded) continue;
    std::string_view host = identifier.parsed.host();
    hosts.hosts.insert(host);
    hosts.base_domains.insert(identifier.base_domain.view());
    hosts.domains_only = hosts.domains_only && identifier.parsed.url->host_kind() == UrlHostKind::Domain;
    while (true) {
      hosts.host_suffixes.insert(host);
      const std::size_t dot = host.find('.');
      if (dot == std::string_view::npos) break;
      host.remove_prefix(dot + 1);
    }
  }
  return request;
}

void HostNames::insert(std::string_view name) {
  names_.insert(name);
  lengths_ |= length_bit(name.size());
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

void ItemAddresses::read(const JsonValue& item) {
  addresses_.clear();
  // A text with a character that is not white space (the parser trims the
  // same white space, so only the ends need a look).
  const auto usable_text = [](const JsonValue* value) -> const SecureString* {
    const SecureString* text = value != nullptr ? value->as_string() : nullptr;
    return text != nullptr && !trim_unicode_whitespace(text->view()).empty() ? text : nullptr;
  };
  if (const JsonValue* urls = item.find(member::kUrls); urls != nullptr && urls->is_array()) {
    addresses_.reserve(urls->as_array()->size());
    for (const JsonValue& entry : *urls->as_array()) {
      const SecureString* url = entry.is_object() ? usable_text(entry.find(member::kUrl)) : nullptr;
      if (url == nullptr) continue;
      Address& address = addresses_.emplace_back();
      address.entry = &entry;
      address.text = url;
      address.mode = mode_of(entry);
      address.url = normalize_url_scheme_and_host(url->view());
    }
    if (!addresses_.empty()) return;
  }
  if (const SecureString* url = usable_text(item.find(member::kUrl))) {
    Address& address = addresses_.emplace_back();
    const JsonValue* subdomains = item.find(member::kMatchSubdomains);
    const bool below = subdomains != nullptr && subdomains->as_bool() != nullptr && *subdomains->as_bool();
    address.text = url;
    address.mode = below ? Mode::HostAndSubdomains : Mode::ExactHost;
    address.url = normalize_url_scheme_and_host(url->view());
  }
}

std::optional<IdentifierMatch> match_item_to_identifiers(const ItemAddresses& item, const AutofillRequest& request) {
  const auto& addresses = item.addresses();
  if (std::none_of(addresses.begin(), addresses.end(),
                   [&](const ItemAddresses::Address& address) { return may_match(address, request.hosts); })) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < request.identifiers.size(); ++i) {
    const RequestIdentifier& identifier = request.identifiers[i];
    if (!identifier.parsed.url || identifier.excluded) continue;
    const std::string_view candidate = identifier.parsed.host();
    for (const ItemAddresses::Address& address : item.addresses()) {
      const auto stored = address.url ? address.url->host() : std::nullopt;
      if (!stored) continue;
      if (const auto type = match_address(address, *stored, identifier, candidate)) {
        return IdentifierMatch{i, *type, transport_of(address, identifier.parsed)};
      }
    }
  }
  return std::nullopt;
}

}  // namespace tolvane::security
