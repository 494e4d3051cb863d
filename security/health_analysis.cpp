#include "security/health_analysis.hpp"

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#include <charconv>
#include <cmath>
#include <limits>

#include "security/fingerprint.hpp"
#include "security/item_terms.hpp"
#include "security/secret_digest.hpp"
#include "security/security_report.hpp"
#include "security/url_names.hpp"
#include "support/api_errors.hpp"
#include "support/text.hpp"
#include "support/url/public_suffix.hpp"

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
// Digest to the number of items holding it; digests are wiped wherever they lie.
using DigestCounts = boost::unordered_flat_map<SecretDigest, std::uint32_t, SecretDigestHash, std::equal_to<>,
                                               SecureAllocator<std::pair<const SecretDigest, std::uint32_t>>>;
using DigestSet =
    boost::unordered_flat_set<SecretDigest, SecretDigestHash, std::equal_to<>, SecureAllocator<SecretDigest>>;

// Texts of the document to values.
template <class Value>
using TextMap = boost::unordered_flat_map<std::string_view, Value, std::hash<std::string_view>>;

// The breach record an item carries, and the name it was found under.
struct HeldBreach {
  SecureString name;    // a look-up name of one of the item's addresses
  BreachRecord record;  // views into the data set
};

// The findings of one item that need no other item, as bits.
enum LocalFinding : std::uint8_t {
  kWeak = 1,
  kInsecureUrl = 2,
  kMissingTotp = 4,
  kPasskeyAvailable = 8,
  kStale = 16,
  kHistoryReuse = 32,  // known once every item's history is read
};
// The findings shared with other items, as bits; they pass to every item
// with the same id.
enum SharedFinding : std::uint8_t {
  kReused = 1,
  kDuplicate = 2,
  kFragmented = 4,
};

enum class Expiry : std::uint8_t { None, Expired, ExpiringSoon };

constexpr std::uint32_t kNoBreach = std::numeric_limits<std::uint32_t>::max();

// What the analysis learns of one active item with an id text, read in one
// walk over the item while it is at hand, so that the checks and the record
// need the document no more than for copying its texts. Views into the
// document; small, since every pass over the items reads them all. Their
// digests are kept apart (ItemKey), as is a rare breach.
struct ItemFacts {
  std::string_view id;
  const SecureString* name = nullptr;
  const SecureString* type = nullptr;
  const SecureString* updated_at = nullptr;
  const SecureString* folder_id = nullptr;
  std::string_view first_url;    // when has_first_url
  std::uint32_t tags_begin = 0;  // the sorted tags: a range of AnalysisState::tags
  std::uint32_t tags_end = 0;
  std::uint32_t breach = kNoBreach;  // a position in AnalysisState::breaches
  std::uint64_t expiry_days = 0;     // whole days past or left, rounded up
  Expiry expiry = Expiry::None;
  std::uint8_t local = 0;   // LocalFinding bits
  std::uint8_t shared = 0;  // SharedFinding bits
  bool has_first_url = false;
};

// A digest by which items are related, and the position of the item's facts.
struct ItemKey {
  std::uint32_t item;
  SecretDigest key;
};

struct Limits {
  std::int64_t now_ms;
  std::uint32_t stale_days;
  std::uint32_t expiring_days;
};

// a - b, held at the largest or smallest value where it would overflow.
std::int64_t saturating_difference(std::int64_t a, std::int64_t b) noexcept {
  constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kLeast = std::numeric_limits<std::int64_t>::min();
  if (b < 0 && a > kMost + b) return kMost;
  if (b > 0 && a < kLeast + b) return kLeast;
  return a - b;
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

// `text` made of the words before, the number in decimal and the words after.
std::string_view counted_text(SecureString& text, std::string_view before, std::uint64_t number,
                              std::string_view after) {
  text.assign(before);
  append_decimal(text, number);
  text += after;
  return text.view();
}

std::optional<UtcDateTime> time_of(const SecureString* text) {
  return text != nullptr ? parse_rfc3339(text->view()) : std::nullopt;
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

// The members of an item the analysis reads, found in one ordered walk.
struct ItemMembers {
  explicit ItemMembers(const JsonValue& item) {
    JsonMemberCursor in(item);
    deleted_at = in.find(member::kDeletedAt);
    expires_at = doc::text(in.find(member::kExpiresAt));
    folder_id = doc::text(in.find(member::kFolderId));
    id = doc::text(in.find(member::kId));
    last_used_at = doc::text(in.find(member::kLastUsedAt));
    name = doc::text(in.find(member::kName));
    password = doc::text(in.find(member::kPassword));
    password_history = doc::array(in.find(member::kPasswordHistory));
    tags = doc::array(in.find(member::kTags));
    totps = doc::array(in.find(member::kTotps));
    type = doc::text(in.find(member::kType));
    updated_at = doc::text(in.find(member::kUpdatedAt));
    url = in.find(member::kUrl);
    urls = doc::array(in.find(member::kUrls));
    username = doc::text(in.find(member::kUsername));
  }
  const JsonValue* deleted_at;
  const SecureString* expires_at;
  const SecureString* folder_id;
  const SecureString* id;
  const SecureString* last_used_at;
  const SecureString* name;
  const SecureString* password;
  const JsonArray* password_history;
  const JsonArray* tags;
  const JsonArray* totps;
  const SecureString* type;
  const SecureString* updated_at;
  const JsonValue* url;
  const JsonArray* urls;
  const SecureString* username;
};

// Cross-item state: what the reading of every item shares (the data set,
// one hashing context, reused buffers) and what it gathers for the relations
// between items, built once before the checks.
struct AnalysisState {
  AnalysisState(const SecurityIntelligence& data_set, const Limits& limits_in)
      : intelligence(data_set), limits(limits_in) {}
  const SecurityIntelligence& intelligence;
  const Limits limits;
  crypto::Sha256Hasher hash;
  ItemFingerprinter fingerprinter{hash};
  StoredAddress address;  // the buffers of each address read in turn; its
                          // registrable domain is read only where needed
  SecureString username;  // the username key of the item at hand
  std::vector<std::string_view> tag_scratch;
  std::vector<std::string_view> tags;  // every item's sorted tags, one range per item
  SecureVector<ItemFacts> facts;
  SecureVector<HeldBreach> breaches;
  SecureVector<ItemKey> passwords;     // logins with a password: the password's digest
  SecureVector<ItemKey> fingerprints;  // every item: its fingerprint
  SecureVector<ItemKey> fragments;     // logins with an account key: the key
  DigestSet history;
};

// Trimmed of White_Space, ASCII letters lowered; empty for no key.
void username_key(const SecureString* username, SecureString& key) {
  key.clear();
  if (username == nullptr) return;
  key.append(trim_unicode_whitespace(username->view()));
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

// The position of the facts being read: the last ones.
std::uint32_t current_item(const AnalysisState& state) { return static_cast<std::uint32_t>(state.facts.size() - 1); }

// The account key of the item being read: SHA-256 of the base domain, a zero
// byte and the username key, which is not empty.
void add_fragment_key(std::string_view base_domain, AnalysisState& state) {
  static constexpr std::uint8_t kSeparator[1] = {0};
  state.fragments.push_back({current_item(state), SecretDigest(state.hash({as_bytes(base_domain), kSeparator,
                                                                           as_bytes(state.username.view())}))});
}

// Whether a name above `host`, the text after one of its dots, is listed.
// The registrable domain of a host is the host or such a name (with the
// host's final dot, if any): when none is listed, only the host itself can
// be found in the data set.
bool lists_name_above(const SecurityIntelligence& intelligence, std::string_view host) {
  for (std::size_t dot = host.find('.'); dot != std::string_view::npos; dot = host.find('.', dot + 1)) {
    if (intelligence.lists(host.substr(dot + 1))) return true;
  }
  return false;
}

// The data-set facts of each address and, from the first address's parse,
// the base domain of a login's account. The registrable domain is computed
// only where it can be found in the data set or names the account.
void read_addresses(ItemFacts& facts, const ItemMembers& members, const JsonValue& item, bool login,
                    AnalysisState& state) {
  const SecurityIntelligence& intelligence = state.intelligence;
  bool totp_listed = false;
  bool passkey_listed = false;
  bool plain_http = false;
  const auto look_up = [&](std::string_view name) {
    if (!intelligence.lists(name)) return;
    if (const auto found = intelligence.find_breach(name)) {
      if (facts.breach == kNoBreach) {
        facts.breach = static_cast<std::uint32_t>(state.breaches.size());
        state.breaches.push_back(HeldBreach{SecureString(name), *found});
      } else if (HeldBreach& held = state.breaches[facts.breach];
                 found->latest_breach_date > held.record.latest_breach_date) {
        held = HeldBreach{SecureString(name), *found};
      }
    }
    totp_listed = totp_listed || intelligence.offers_totp(name);
    passkey_listed = passkey_listed || intelligence.accepts_passkeys(name);
  };
  for_each_url_text(members.urls, members.url, [&](std::string_view text) {
    const bool first = !facts.has_first_url;
    if (first) {
      facts.first_url = text;
      facts.has_first_url = true;
    }
    plain_http = plain_http || starts_with_plain_http(text);
    StoredAddress& address = state.address;
    if (!url_host_into(text, address.host)) return;
    look_up(address.host.view());
    const bool account = first && login && !state.username.empty();
    if (!account && !lists_name_above(intelligence, address.host.view())) return;
    (void)registrable_domain_into(address.host.view(), address.registrable_domain);
    if (const SecureString* second = address.second_lookup_name()) look_up(second->view());
    if (account) add_fragment_key(address.base_domain(), state);
  });
  if (!login) return;
  if (plain_http) facts.local |= kInsecureUrl;
  if (totp_listed && !has_totp_config(members.totps, item)) facts.local |= kMissingTotp;
  if (passkey_listed) facts.local |= kPasskeyAvailable;
}

void read_times(ItemFacts& facts, const ItemMembers& members, const Limits& limits) {
  if (const auto expiry = time_of(members.expires_at)) {
    const double days_left = static_cast<double>(saturating_difference(expiry->unix_ms, limits.now_ms)) / kDayMs;
    if (days_left < 0) {
      facts.expiry = Expiry::Expired;
      facts.expiry_days = days_rounded_up(-days_left);
    } else if (days_left <= limits.expiring_days) {
      facts.expiry = Expiry::ExpiringSoon;
      facts.expiry_days = days_rounded_up(days_left);
    }
  }
  // A lastUsedAt text that does not parse decides alone: no fallback.
  const std::optional<UtcDateTime> stamp =
      time_of(members.last_used_at != nullptr ? members.last_used_at : members.updated_at);
  if (!stamp) return;
  const double age = static_cast<double>(saturating_difference(limits.now_ms, stamp->unix_ms));
  if (age > static_cast<double>(limits.stale_days) * kDayMs) facts.local |= kStale;
}

void add_history_digests(const JsonArray* entries, AnalysisState& state) {
  if (entries == nullptr) return;
  for (const JsonValue& entry : *entries) {
    if (const SecureString* password = doc::text(entry, member::kPassword))
      state.history.insert(SecretDigest::of(password->view(), state.hash));
  }
}

// Reads one item of the document: its history digests when it is active,
// and its facts when it also has an id text.
void read_item(const JsonValue& item, AnalysisState& state) {
  const ItemMembers members(item);
  if (members.deleted_at != nullptr) return;
  add_history_digests(members.password_history, state);
  if (members.id == nullptr) return;
  ItemFacts& facts = state.facts.emplace_back();
  facts.id = members.id->view();
  facts.name = members.name;
  facts.type = members.type;
  facts.updated_at = members.updated_at;
  facts.folder_id = members.folder_id;
  sorted_texts_into(members.tags, state.tag_scratch);
  facts.tags_begin = static_cast<std::uint32_t>(state.tags.size());
  state.tags.insert(state.tags.end(), state.tag_scratch.begin(), state.tag_scratch.end());
  facts.tags_end = static_cast<std::uint32_t>(state.tags.size());

  const bool login = members.type == nullptr || members.type->view() == "login";
  const SecureString* password = members.password;
  if (login && password != nullptr && !password->empty()) {
    state.passwords.push_back({current_item(state), SecretDigest::of(password->view(), state.hash)});
    if (is_weak_password(password->view())) facts.local |= kWeak;
  }
  state.fingerprints.push_back({current_item(state), SecretDigest(state.fingerprinter(item))});
  if (login) username_key(members.username, state.username);
  read_addresses(facts, members, item, login, state);
  read_times(facts, members, state.limits);
}

// Sets `bit` on every item whose key is shared by two or more items.
void mark_shared_keys(const SecureVector<ItemKey>& keys, SecureVector<ItemFacts>& all, std::uint8_t bit) {
  DigestCounts counts;
  counts.reserve(keys.size());
  for (const ItemKey& key : keys) ++counts[key.key];
  for (const ItemKey& key : keys) {
    if (counts.find(key.key)->second >= 2) all[key.item].shared |= bit;
  }
}

// Marks the logins whose current password is among the history digests.
void mark_history_reuse(const AnalysisState& state, SecureVector<ItemFacts>& all) {
  for (const ItemKey& password : state.passwords) {
    if (state.history.contains(password.key)) all[password.item].local |= kHistoryReuse;
  }
}

// The relations are sets of ids: items sharing an id share their marks.
void share_marks_by_id(SecureVector<ItemFacts>& all) {
  TextMap<std::uint32_t> first_with_id;
  first_with_id.reserve(all.size());
  std::vector<std::uint32_t> first(all.size());
  bool repeated = false;
  for (std::uint32_t i = 0; i < all.size(); ++i) {
    const auto [at, added] = first_with_id.try_emplace(all[i].id, i);
    first[i] = at->second;
    if (!added) {
      repeated = true;
      all[at->second].shared |= all[i].shared;
    }
  }
  if (!repeated) return;
  for (std::size_t i = 0; i < all.size(); ++i) all[i].shared = all[first[i]].shared;
}

TextMap<std::string_view> folder_names_of(const JsonArray& folders) {
  TextMap<std::string_view> names;
  for (const JsonValue& folder : folders) {
    const doc::FolderView view(folder);
    const SecureString* id = view.id();
    const SecureString* name = view.name();
    if (id != nullptr && name != nullptr) names.insert_or_assign(id->view(), name->view());
  }
  return names;
}

// Everything the checks of one item read besides its facts.
struct CheckContext {
  const AnalysisState& state;
  const TextMap<std::string_view>& folder_names;
  const TextMap<std::uint64_t>& compromised;
};

// The identity of the item into `record`, which is empty.
void fill_record(SecurityItemRecord& record, const ItemFacts& facts, const CheckContext& context) {
  record.item_id.assign(facts.id);
  if (facts.name != nullptr) record.item_name.assign(facts.name->view());
  record.item_type.assign(facts.type != nullptr ? facts.type->view() : std::string_view("login"));
  for (std::size_t i = facts.tags_begin; i < facts.tags_end; ++i) record.tags.emplace_back(context.state.tags[i]);
  if (facts.updated_at != nullptr) record.last_updated.assign(facts.updated_at->view());
  if (facts.has_first_url) record.url.emplace(facts.first_url);
  if (facts.folder_id != nullptr) {
    if (const auto folder = context.folder_names.find(facts.folder_id->view()); folder != context.folder_names.end()) {
      record.folder.emplace(folder->second);
    }
  }
}

// The item's findings into `record`, which is empty; false, with `record`
// left empty, for an item without any. `detail` is scratch for the
// explanations that carry numbers or names.
bool check_item(SecurityItemRecord& record, const ItemFacts& facts, const CheckContext& context, SecureString& detail) {
  const auto count = context.compromised.empty() ? context.compromised.end() : context.compromised.find(facts.id);
  const bool compromised = count != context.compromised.end() && count->second != 0;
  if (!compromised && facts.breach == kNoBreach && facts.expiry == Expiry::None && facts.local == 0 &&
      facts.shared == 0) {
    return false;
  }
  fill_record(record, facts, context);
  if (compromised) {
    add_finding(record, FindingKind::CompromisedPassword,
                counted_text(detail, "Pwned Passwords found this password ", count->second,
                             count->second == 1 ? " time." : " times."),
                FindingAction::ChangePassword);
  }
  if (facts.breach != kNoBreach) {
    const HeldBreach& held = context.state.breaches[facts.breach];
    const BreachRecord& breach = held.record;
    detail.assign(held.name.view());
    detail += " appears in the local breach catalog; latest listed breach: ";
    detail += breach.latest_breach_name;
    detail += " (";
    detail += breach.latest_breach_date;
    detail += "; ";
    append_decimal(detail, breach.breach_count);
    detail += " catalog entries). This does not prove this account was affected.";
    add_finding(record, FindingKind::CompromisedDomain, detail.view(), FindingAction::ReviewService);
  }
  if ((facts.local & kWeak) != 0) {
    add_finding(record, FindingKind::Weak, "Use a unique password or passphrase with at least 12 characters.",
                FindingAction::ChangePassword);
  }
  if ((facts.shared & kReused) != 0) {
    add_finding(record, FindingKind::Reused, "The current password is also active on another login.",
                FindingAction::ChangePassword);
  }
  if ((facts.local & kHistoryReuse) != 0) {
    add_finding(record, FindingKind::PasswordHistoryReuse, "The current password appears in saved password history.",
                FindingAction::ChangePassword);
  }
  if ((facts.local & kInsecureUrl) != 0) {
    add_finding(record, FindingKind::InsecureUrl, "At least one saved website uses unencrypted HTTP.",
                FindingAction::ReplaceInsecureUrl);
  }
  if ((facts.local & kMissingTotp) != 0) {
    add_finding(record, FindingKind::MissingTotp,
                "The local 2FA Directory snapshot lists TOTP support for this service.", FindingAction::EnableTotp);
  }
  if ((facts.local & kPasskeyAvailable) != 0) {
    add_finding(record, FindingKind::PasskeyAvailable,
                "The local Passkeys Directory snapshot lists passkey support for this service.",
                FindingAction::ReviewService);
  }
  if (facts.expiry == Expiry::Expired) {
    add_finding(record, FindingKind::Expired, counted_text(detail, "Expired ", facts.expiry_days, " day(s) ago."),
                FindingAction::RenewCredential);
  } else if (facts.expiry == Expiry::ExpiringSoon) {
    add_finding(record, FindingKind::ExpiringSoon, counted_text(detail, "Expires in ", facts.expiry_days, " day(s)."),
                FindingAction::RenewCredential);
  }
  if ((facts.shared & kDuplicate) != 0) {
    add_finding(record, FindingKind::ExactDuplicate, "Another active item has the same core record values.",
                FindingAction::ReviewMerge);
  } else if ((facts.shared & kFragmented) != 0) {
    add_finding(record, FindingKind::FragmentedAccount, "Several records use this username on the same base domain.",
                FindingAction::ReviewMerge);
  }
  if ((facts.local & kStale) != 0) {
    add_finding(
        record, FindingKind::Stale,
        counted_text(detail, "No recorded use or update for more than ", context.state.limits.stale_days, " days."),
        FindingAction::ReviewAccount);
  }
  return true;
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

  // One walk over the document; then the relations between items, from the
  // facts alone.
  AnalysisState state(intelligence, limits);
  state.facts.reserve(document.items.size());
  state.passwords.reserve(document.items.size());
  state.fingerprints.reserve(document.items.size());
  state.fragments.reserve(document.items.size());
  state.history.reserve(document.items.size());
  const std::size_t n = document.items.size();
  for (std::size_t at = 0; at < n; ++at) {
    if (at + 4 < n) prefetch_members(document.items[at + 4]);
    read_item(document.items[at], state);
  }
  mark_shared_keys(state.passwords, state.facts, kReused);
  mark_shared_keys(state.fingerprints, state.facts, kDuplicate);
  mark_shared_keys(state.fragments, state.facts, kFragmented);
  share_marks_by_id(state.facts);
  mark_history_reuse(state, state.facts);

  TextMap<std::uint64_t> compromised;
  compromised.reserve(options.compromised_passwords.size());
  for (const auto& [id, count] : options.compromised_passwords) compromised.insert_or_assign(id.view(), count);
  const auto folder_names = folder_names_of(document.folders);
  const CheckContext context{state, folder_names, compromised};

  // Each record is written as it is found, in one record's reused storage.
  SecurityIssues issues;
  SecurityItemRecord record;
  SecureString detail;
  for (const ItemFacts& facts : state.facts) {
    if (!check_item(record, facts, context, detail)) continue;
    issues.add(record, facts.name != nullptr ? facts.name->view() : std::string_view(), facts.id);
    clear_finding_record(record);
  }
  return security_report_of(std::move(issues), intelligence.generated_at());
}

}  // namespace tolvane::security
