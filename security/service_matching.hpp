#pragma once
// Service identifiers of credential-provider requests and the matching of a
// login item's stored web addresses against them.
//
// The work is split so that a request is read once and each stored address
// of an item is parsed once: parse_service_identifiers() and
// read_excluded_hosts() give an AutofillRequest, ItemAddresses reads one
// item's addresses, and match_item_to_identifiers() pairs the two.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "support/errors.hpp"
#include "support/json/json_value.hpp"
#include "support/result.hpp"
#include "support/secure_memory.hpp"
#include "support/url/url.hpp"

namespace tolvane::security {

enum class ServiceIdentifierKind { Domain, Url, App };

// One requesting service as the request names it: a view of the request's
// text, which the caller keeps alive for the call.
struct ServiceIdentifier {
  ServiceIdentifierKind kind = ServiceIdentifierKind::Domain;
  std::string_view identifier;
};

inline constexpr std::size_t kMaxServiceIdentifiers = 20;
inline constexpr std::size_t kMaxServiceIdentifierBytes = 2048;

struct ParsedServiceIdentifier {
  SecureString text;       // trimmed, otherwise as sent
  std::optional<Url> url;  // "domain" and "url" identifiers that read as http(s)
  std::string_view host() const noexcept { return url ? *url->host() : std::string_view(); }
};

// A request's identifiers with what matching needs of each, decided once.
struct RequestIdentifier {
  ParsedServiceIdentifier parsed;
  bool excluded = false;     // its host is an excluded host or lies below one
  SecureString base_domain;  // registrable domain of its host, or the host
};

// What an address needs for any identifier of a request to match it,
// gathered once, so that most addresses of a vault are passed over without
// trying each identifier. Views of the identifiers' texts.
class HostNames {
 public:
  void insert(std::string_view name);
  // Most names are refused by their length alone, before any hashing.
  bool contains(std::string_view name) const {
    return (lengths_ & length_bit(name.size())) != 0 && names_.contains(name);
  }

 private:
  static std::uint64_t length_bit(std::size_t length) noexcept {
    return std::uint64_t{1} << std::min<std::size_t>(length, 63);
  }
  std::unordered_set<std::string_view> names_;
  std::uint64_t lengths_ = 0;  // bit n: a name of n bytes (63: of 63 or more)
};

struct RequestHosts {
  HostNames hosts;           // "exact-host" and advanced patterns
  HostNames host_suffixes;   // each host and every name it lies below
  HostNames base_domains;    // "base-domain"
  bool domains_only = true;  // no identifier's host is an IP address
};

struct AutofillRequest {
  std::vector<RequestIdentifier> identifiers;
  RequestHosts hosts;  // of the identifiers that can match (a URL, not excluded)
};

// What a credential-provider request asks for.
enum class AutofillPurpose { Any, Password, OneTimeCode };

enum class AutofillMatchType { Exact, ParentDomain, UserSelected };
enum class AutofillTransport { Secure, InsecureHttp, DowngradeBlocked, Unknown };
std::string_view match_type_name(AutofillMatchType type) noexcept;
std::string_view transport_name(AutofillTransport transport) noexcept;

struct IdentifierMatch {
  std::size_t identifier = 0;  // index into AutofillRequest::identifiers
  AutofillMatchType match_type = AutofillMatchType::Exact;
  AutofillTransport transport = AutofillTransport::Unknown;
};

// Trims, then parses the text as an absolute URL, or failing that with
// "https://" in front; only http and https URLs are kept. Without
// `keep_path_and_query` the path is emptied and query and fragment removed.
std::optional<Url> normalize_url(std::string_view text, bool keep_path_and_query);
// The scheme and host of normalize_url(text, ...), read without the rest.
std::optional<UrlSchemeAndHost> normalize_url_scheme_and_host(std::string_view text);

Result<ParsedServiceIdentifier, ApiError> parse_service_identifier(const ServiceIdentifier& identifier);
Result<std::vector<ParsedServiceIdentifier>, ApiError> parse_service_identifiers(
    std::span<const ServiceIdentifier> identifiers);

// The vault settings' excluded hosts, trimmed and lower-cased, each in the
// ASCII form the host parser gives it and without one final dot (a text the
// parser refuses stays as it is).
std::vector<SecureString> read_excluded_hosts(const JsonValue& settings);

// The request as matching uses it: its parsed identifiers (errors as
// parse_service_identifiers gives them) with each one's exclusion decided.
Result<AutofillRequest, ApiError> prepare_autofill_request(std::span<const ServiceIdentifier> identifiers,
                                                           const JsonValue& settings);

// True when `candidate` is `stored` (ASCII letters folded) or lies below it.
bool host_matches(std::string_view stored, std::string_view candidate);

// The web addresses an item stores: its `urls` entries with a non-blank
// `url`, else its legacy `url`.
class ItemAddresses {
 public:
  struct Address {
    const JsonValue* entry = nullptr;    // the `urls` element; nullptr for the legacy address
    const SecureString* text = nullptr;  // the stored address as written
    // "advanced" entries carry their match type word: "exact-url" (also for
    // a type that is not a text) or "url-prefix"; any other word, like a
    // mode word of no mode, makes the entry Unknown.
    enum class Mode { ExactHost, HostAndSubdomains, BaseDomain, AdvancedExactUrl, AdvancedUrlPrefix, Unknown };
    Mode mode = Mode::ExactHost;
    // The scheme and host of the normalised address (matching needs no
    // more); nothing when it is unusable.
    std::optional<UrlSchemeAndHost> url;
    // Worked out when a mode first needs them.
    mutable std::optional<SecureString> base_domain;
    // "advanced": the host of the normalised advancedPattern, then, only for
    // a pattern on a requested host, the whole normalised pattern.
    mutable std::optional<std::optional<UrlSchemeAndHost>> pattern_host;
    mutable std::optional<std::optional<Url>> pattern;
  };

  ItemAddresses() = default;
  explicit ItemAddresses(const JsonValue& item) { read(item); }
  // Replaces the addresses with those of `item` (a scan over many items
  // reuses one ItemAddresses and its storage).
  void read(const JsonValue& item);
  const std::vector<Address>& addresses() const noexcept { return addresses_; }

 private:
  std::vector<Address> addresses_;
};

// The first identifier, in request order, that one of the item's addresses
// matches (the first address that matches it decides), or nothing.
std::optional<IdentifierMatch> match_item_to_identifiers(const ItemAddresses& item, const AutofillRequest& request);

}  // namespace tolvane::security
