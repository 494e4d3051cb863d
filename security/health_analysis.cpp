#include "security/health_analysis.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "security/fingerprint.hpp"
#include "security/item_terms.hpp"
#include "security/secret_digest.hpp"
#include "security/security_report.hpp"
#include "security/url_names.hpp"
#include "support/api_errors.hpp"
#include "support/text.hpp"

namespace tolvane::security {

namespace {

constexpr std::uint32_t kDefaultStaleDays = 365;
constexpr std::uint32_t kDefaultExpiringDays = 30;
constexpr std::uint32_t kMaxStaleDays = 36'500;
constexpr std::uint32_t kMaxExpiringDays = 3'650;
constexpr std::size_t kMaxCompromisedEntries = 10'000;
constexpr double kDayMs = 86'400'000.0;

template <class T>
using SecureVector = std::vector<T, SecureAllocator<T>>;
using DigestCounts = std::unordered_map<SecretDigest, std::size_t, SecretDigestHash, std::equal_to<>,
                                        SecureAllocator<std::pair<const SecretDigest, std::size_t>>>;
using DigestSet = std::unordered_set<SecretDigest, SecretDigestHash, std::equal_to<>, SecureAllocator<SecretDigest>>;
using IdSet = std::unordered_set<std::string_view>;

// The breach record an item carries, and the name it was found under.
struct HeldBreach {
  SecureString name;    // a look-up name of one of the item's addresses
  BreachRecord record;  // views into the data set
};

// What the analysis learns of one active item with an id text before any
// check runs. Each of the item's addresses is parsed once, here; the facts
// hold no buffer of their own but a rare breach name.
struct ItemFacts {
  const JsonValue* item = nullptr;
  std::string_view id;
  bool login = false;
  const SecureString* password = nullptr;  // logins only
  std::optional<SecretDigest> password_digest;
  SecretDigest fingerprint;
  std::optional<SecretDigest> fragment_key;
  std::optional<std::string_view> first_url;
  std::optional<HeldBreach> breach;
  bool plain_http = false;  // a URL text starts with "http://"
  bool totp_listed = false;
  bool passkey_listed = false;
};

// Cross-item relations, built once before the checks.
struct WorkingSets {
  IdSet reused;
  IdSet duplicates;
  IdSet fragmented;
  DigestSet history;
  std::unordered_map<std::string_view, std::string_view> folder_names;
};

std::int64_t saturating_difference(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t d = 0;
  if (!__builtin_sub_overflow(a, b, &d)) return d;
  return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// A whole number of days, rounded up; 0 when negative, the largest value when too large.
std::uint64_t days_rounded_up(double days) noexcept {
  const double whole = std::ceil(days);
  if (!(whole > 0)) return 0;
  if (whole >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(whole);
}

void append_decimal(SecureString& out, std::uint64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, static_cast<std::size_t>(end - digits));
}

SecureString text_of(std::initializer_list<std::string_view> pieces) {
  SecureString out;
  for (const std::string_view piece : pieces) out += piece;
  return out;
}

std::optional<UtcDateTime> item_time(const JsonValue& item, std::string_view key) {
  const SecureString* text = doc::text(item, key);
  return text != nullptr ? parse_rfc3339(text->view()) : std::nullopt;
}

// Trimmed of White_Space, ASCII letters lowered; empty for no key.
SecureString username_key(const JsonValue& item) {
  SecureString key;
  if (const SecureString* username = doc::ItemView(item).username()) {
    key = SecureString(trim_unicode_whitespace(username->view()));
    for (char& c : key) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return key;
}

bool starts_with_plain_http(std::string_view url) noexcept {
  constexpr std::string_view kScheme = "http://";
  const std::string_view trimmed = trim_unicode_whitespace(url);
  if (trimmed.size() < kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    char c = trimmed[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kScheme[i]) return false;
  }
  return true;
}

// SHA-256 of the base domain, a zero byte and the username key; nothing
// without a username key.
std::optional<SecretDigest> fragment_key(const JsonValue& item, std::string_view base_domain,
                                         crypto::Sha256Hasher& hash) {
  const SecureString username = username_key(item);
  if (username.empty()) return std::nullopt;
  static constexpr std::uint8_t kSeparator[1] = {0};
  return SecretDigest(hash({as_bytes(base_domain), kSeparator, as_bytes(username.view())}));
}

// The data-set facts of each address and, from the first address's parse,
// the base domain of a login's account.
// What the reading of every item shares: the data set, one hashing context
// and the fingerprinter's buffers.
struct FactReader {
  explicit FactReader(const SecurityIntelligence& data_set) : intelligence(data_set) {}
  const SecurityIntelligence& intelligence;
  crypto::Sha256Hasher hash;
  ItemFingerprinter fingerprinter{hash};
  StoredAddress address;  // the buffers of each address read in turn
};

void read_addresses(ItemFacts& facts, FactReader& reader) {
  const SecurityIntelligence& intelligence = reader.intelligence;
  const auto look_up = [&](std::string_view name) {
    if (const auto found = intelligence.find_breach(name)) {
      if (!facts.breach || found->latest_breach_date > facts.breach->record.latest_breach_date) {
        facts.breach = HeldBreach{SecureString(name), *found};
      }
    }
    facts.totp_listed = facts.totp_listed || intelligence.offers_totp(name);
    facts.passkey_listed = facts.passkey_listed || intelligence.accepts_passkeys(name);
  };
  for_each_item_url_text(*facts.item, [&](std::string_view text) {
    const bool first = !facts.first_url.has_value();
    if (first) facts.first_url = text;
    facts.plain_http = facts.plain_http || starts_with_plain_http(text);
    const StoredAddress& address = reader.address;
    if (!read_stored_address_into(text, reader.address)) return;
    look_up(address.host.view());
    if (const SecureString* second = address.second_lookup_name()) look_up(second->view());
    if (first && facts.login) facts.fragment_key = fragment_key(*facts.item, address.base_domain(), reader.hash);
  });
}

ItemFacts read_item_facts(const JsonValue& item, std::string_view id, FactReader& reader) {
  ItemFacts facts;
  facts.item = &item;
  facts.id = id;
  facts.login = doc::ItemView(item).is_login();
  if (facts.login) {
    facts.password = item_password(item);
    if (facts.password != nullptr) facts.password_digest = SecretDigest::of(facts.password->view(), reader.hash);
  }
  facts.fingerprint = SecretDigest(reader.fingerprinter(item));
  read_addresses(facts, reader);
  return facts;
}

// The ids of the items whose key is shared by two or more of them.
template <auto Key>
IdSet shared_key_ids(const SecureVector<ItemFacts>& all) {
  DigestCounts counts;
  counts.reserve(all.size());
  for (const ItemFacts& facts : all) {
    if (const SecretDigest* key = Key(facts)) ++counts[*key];
  }
  IdSet ids;
  for (const ItemFacts& facts : all) {
    const SecretDigest* key = Key(facts);
    if (key != nullptr && counts.find(*key)->second >= 2) ids.insert(facts.id);
  }
  return ids;
}

const SecretDigest* password_key(const ItemFacts& f) { return f.password_digest ? &*f.password_digest : nullptr; }
const SecretDigest* fingerprint_key(const ItemFacts& f) { return &f.fingerprint; }
const SecretDigest* fragment_group_key(const ItemFacts& f) { return f.fragment_key ? &*f.fragment_key : nullptr; }

void add_history_digests(const JsonValue& item, DigestSet& history, crypto::Sha256Hasher& hash) {
  const JsonArray* entries = doc::ItemView(item).password_history();
  if (entries == nullptr) return;
  for (const JsonValue& entry : *entries) {
    if (const SecureString* password = doc::text(entry, member::kPassword))
      history.insert(SecretDigest::of(password->view(), hash));
  }
}

std::unordered_map<std::string_view, std::string_view> folder_names_of(const JsonArray& folders) {
  std::unordered_map<std::string_view, std::string_view> names;
  for (const JsonValue& folder : folders) {
    const doc::FolderView view(folder);
    const SecureString* id = view.id();
    const SecureString* name = view.name();
    if (id != nullptr && name != nullptr) names.insert_or_assign(id->view(), name->view());
  }
  return names;
}

// Fewer than 12 UTF-16 units, or characters of one class or none (lower-case
// ASCII, upper-case ASCII, ASCII digits, everything else).
bool is_weak_password(std::string_view password) {
  if (utf16_length(password) < 12) return true;
  bool lower = false, upper = false, digit = false, other = false;
  std::size_t at = 0;
  while (at < password.size()) {
    const auto c = next_code_point(password, at);
    if (c && *c >= U'a' && *c <= U'z') {
      lower = true;
    } else if (c && *c >= U'A' && *c <= U'Z') {
      upper = true;
    } else if (c && *c >= U'0' && *c <= U'9') {
      digit = true;
    } else {
      other = true;
    }
  }
  return int{lower} + int{upper} + int{digit} + int{other} <= 1;
}

struct Limits {
  std::int64_t now_ms;
  std::uint32_t stale_days;
  std::uint32_t expiring_days;
};

SecurityItemRecord new_record(const ItemFacts& facts, const WorkingSets& sets) {
  const JsonValue& item = *facts.item;
  const doc::ItemView view(item);
  SecurityItemRecord record;
  record.item_id = SecureString(facts.id);
  if (const SecureString* name = view.name()) record.item_name = name->clone();
  const SecureString* type = view.type();
  record.item_type = type != nullptr ? type->clone() : SecureString("login");
  for (const std::string_view tag : sorted_string_member(item, member::kTags)) record.tags.emplace_back(tag);
  if (const SecureString* updated = view.updated_at()) record.last_updated = updated->clone();
  if (facts.first_url) record.url = SecureString(*facts.first_url);
  if (const SecureString* folder_id = view.folder_id()) {
    if (const auto folder = sets.folder_names.find(folder_id->view()); folder != sets.folder_names.end()) {
      record.folder = SecureString(folder->second);
    }
  }
  return record;
}

void check_times(SecurityItemRecord& record, const JsonValue& item, const Limits& limits) {
  if (const auto expiry = item_time(item, member::kExpiresAt)) {
    const double days_left = static_cast<double>(saturating_difference(expiry->unix_ms, limits.now_ms)) / kDayMs;
    if (days_left < 0) {
      SecureString detail("Expired ");
      append_decimal(detail, days_rounded_up(-days_left));
      detail += " day(s) ago.";
      add_finding(record, FindingKind::Expired, std::move(detail), FindingAction::RenewCredential);
    } else if (days_left <= limits.expiring_days) {
      SecureString detail("Expires in ");
      append_decimal(detail, days_rounded_up(days_left));
      detail += " day(s).";
      add_finding(record, FindingKind::ExpiringSoon, std::move(detail), FindingAction::RenewCredential);
    }
  }
}

void check_stale(SecurityItemRecord& record, const JsonValue& item, const Limits& limits) {
  // A lastUsedAt text that does not parse decides alone: no fallback.
  const std::optional<UtcDateTime> stamp = doc::text(item, member::kLastUsedAt) != nullptr
                                               ? item_time(item, member::kLastUsedAt)
                                               : item_time(item, member::kUpdatedAt);
  if (!stamp) return;
  const double age = static_cast<double>(saturating_difference(limits.now_ms, stamp->unix_ms));
  if (age > static_cast<double>(limits.stale_days) * kDayMs) {
    SecureString detail("No recorded use or update for more than ");
    append_decimal(detail, limits.stale_days);
    detail += " days.";
    add_finding(record, FindingKind::Stale, std::move(detail), FindingAction::ReviewAccount);
  }
}

std::optional<SecurityItemRecord> check_item(const ItemFacts& facts, const WorkingSets& sets,
                                             const std::unordered_map<std::string_view, std::uint64_t>& compromised,
                                             const Limits& limits) {
  const JsonValue& item = *facts.item;
  SecurityItemRecord record = new_record(facts, sets);

  if (const auto count = compromised.find(facts.id); count != compromised.end() && count->second != 0) {
    SecureString detail("Pwned Passwords found this password ");
    append_decimal(detail, count->second);
    detail += count->second == 1 ? " time." : " times.";
    add_finding(record, FindingKind::CompromisedPassword, std::move(detail), FindingAction::ChangePassword);
  }
  if (facts.breach) {
    const BreachRecord& breach = facts.breach->record;
    SecureString detail =
        text_of({facts.breach->name.view(), " appears in the local breach catalog; latest listed breach: ",
                 breach.latest_breach_name, " (", breach.latest_breach_date, "; "});
    append_decimal(detail, breach.breach_count);
    detail += " catalog entries). This does not prove this account was affected.";
    add_finding(record, FindingKind::CompromisedDomain, std::move(detail), FindingAction::ReviewService);
  }
  if (facts.password != nullptr && is_weak_password(facts.password->view())) {
    add_finding(record, FindingKind::Weak,
                SecureString("Use a unique password or passphrase with at least 12 characters."),
                FindingAction::ChangePassword);
  }
  if (sets.reused.contains(facts.id)) {
    add_finding(record, FindingKind::Reused, SecureString("The current password is also active on another login."),
                FindingAction::ChangePassword);
  }
  if (facts.password_digest && sets.history.contains(*facts.password_digest)) {
    add_finding(record, FindingKind::PasswordHistoryReuse,
                SecureString("The current password appears in saved password history."), FindingAction::ChangePassword);
  }
  if (facts.login) {
    if (facts.plain_http) {
      add_finding(record, FindingKind::InsecureUrl, SecureString("At least one saved website uses unencrypted HTTP."),
                  FindingAction::ReplaceInsecureUrl);
    }
    if (facts.totp_listed && !has_totp_config(item)) {
      add_finding(record, FindingKind::MissingTotp,
                  SecureString("The local 2FA Directory snapshot lists TOTP support for this service."),
                  FindingAction::EnableTotp);
    }
    if (facts.passkey_listed) {
      add_finding(record, FindingKind::PasskeyAvailable,
                  SecureString("The local Passkeys Directory snapshot lists passkey support for this service."),
                  FindingAction::ReviewService);
    }
  }
  check_times(record, item, limits);
  const bool duplicate = sets.duplicates.contains(facts.id);
  if (duplicate) {
    add_finding(record, FindingKind::ExactDuplicate,
                SecureString("Another active item has the same core record values."), FindingAction::ReviewMerge);
  }
  if (!duplicate && sets.fragmented.contains(facts.id)) {
    add_finding(record, FindingKind::FragmentedAccount,
                SecureString("Several records use this username on the same base domain."), FindingAction::ReviewMerge);
  }
  check_stale(record, item, limits);
  if (record.types.empty()) return std::nullopt;
  return record;
}

}  // namespace

Status<ApiError> check_security_options(const SecurityAnalyzeOptions& options) {
  const std::uint32_t stale = options.stale_threshold_days.value_or(kDefaultStaleDays);
  if (stale < 1 || stale > kMaxStaleDays || options.expiring_soon_days.value_or(0) > kMaxExpiringDays ||
      options.compromised_passwords.size() > kMaxCompromisedEntries) {
    return fail(api_errors::invalid_security_options);
  }
  return ok_value;
}

Result<JsonValue, ApiError> analyze_security(const core::TolvaneVaultPlaintext& document,
                                             const SecurityAnalyzeOptions& options, UtcDateTime clock) {
  if (auto checked = check_security_options(options); !checked.ok()) return fail(checked.error());
  return analyze_security_with(document, options, clock, load_security_intelligence());
}

JsonValue analyze_security_with(const core::TolvaneVaultPlaintext& document, const SecurityAnalyzeOptions& options,
                                UtcDateTime clock, const SecurityIntelligence& intelligence) {
  const Limits limits{options.now_unix_ms.value_or(clock.unix_ms),
                      options.stale_threshold_days.value_or(kDefaultStaleDays),
                      options.expiring_soon_days.value_or(kDefaultExpiringDays)};

  SecureVector<ItemFacts> facts;
  WorkingSets sets;
  FactReader reader(intelligence);
  facts.reserve(document.items.size());
  for (const JsonValue& item : document.items) {
    if (!is_active_item(item)) continue;
    add_history_digests(item, sets.history, reader.hash);
    if (const SecureString* id = doc::ItemView(item).id()) facts.push_back(read_item_facts(item, id->view(), reader));
  }
  sets.reused = shared_key_ids<password_key>(facts);
  sets.duplicates = shared_key_ids<fingerprint_key>(facts);
  sets.fragmented = shared_key_ids<fragment_group_key>(facts);
  sets.folder_names = folder_names_of(document.folders);

  std::unordered_map<std::string_view, std::uint64_t> compromised;
  compromised.reserve(options.compromised_passwords.size());
  for (const auto& [id, count] : options.compromised_passwords) compromised.insert_or_assign(id.view(), count);

  SecurityItemRecords records;
  records.reserve(facts.size());
  for (const ItemFacts& item : facts) {
    if (auto record = check_item(item, sets, compromised, limits)) records.push_back(std::move(*record));
  }
  return build_security_report(std::move(records), intelligence.generated_at());
}

}  // namespace tolvane::security
