/*
 * Parses a JSON text into a document and builds indexes over it that answer look-ups by name. The
 * constructor fills one combined set from the breach object's member names and two string arrays,
 * so a single probe can rule a name out before the separate look-ups. Breach details are not
 * copied: they are read from the document at each look-up. A holder runs the parse under a once
 * flag and turns a stored failure into an exception, and a function-local instance of it serves
 * the embedded bytes.
 */
#include "security/intelligence.hpp"

#include <new>
#include <utility>

#include "support/json/json_reader.hpp"

namespace tolvane::security {

namespace embedded {
extern const std::span<const std::uint8_t> security_intelligence_json;
}  // namespace embedded

namespace {

constexpr std::string_view kFaultPrefix = "canonical security intelligence JSON: ";

// The string elements of the array member `name`; other elements are skipped
// and a member that is not an array gives the empty set.
template <class NameSet>
void collect_names(const JsonValue& document, std::string_view name, NameSet& names) {
  const JsonValue* member = document.find(name);
  const JsonArray* array = member != nullptr ? member->as_array() : nullptr;
  if (array == nullptr) return;
  names.reserve(array->size());
  for (const JsonValue& element : *array) {
    if (const SecureString* text = element.as_string()) names.insert(text->view());
  }
}

std::string_view text_member(const JsonValue& record, std::string_view name) noexcept {
  const JsonValue* member = record.find(name);
  const SecureString* text = member != nullptr ? member->as_string() : nullptr;
  return text != nullptr ? text->view() : std::string_view{};
}

}  // namespace

// The indexes are built from document_, after the move, and not from the parameter, because they
// hold pointers and views into the value that stays.
SecurityIntelligence::SecurityIntelligence(JsonValue document) : document_(std::move(document)) {
  if (const JsonValue* breached = document_.find("breachedDomains")) breached_domains_ = breached->as_object();
  collect_names(document_, "totpDomains", totp_domains_);
  collect_names(document_, "passkeyDomains", passkey_domains_);
  // An upper bound: a name listed under two headings is counted twice here but stored once.
  listed_names_.reserve((breached_domains_ != nullptr ? breached_domains_->size() : 0) + totp_domains_.size() +
                        passkey_domains_.size());
  if (breached_domains_ != nullptr) {
    for (const auto& member : *breached_domains_) listed_names_.insert(member.first.view());
  }
  listed_names_.insert(totp_domains_.begin(), totp_domains_.end());
  listed_names_.insert(passkey_domains_.begin(), passkey_domains_.end());
}

Result<std::unique_ptr<const SecurityIntelligence>, std::string> SecurityIntelligence::parse(std::string_view text) {
  auto value = parse_json_value(text);
  if (!value.ok()) return fail(std::string(json_read_error_name(value.error())));
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<const SecurityIntelligence>(new SecurityIntelligence(std::move(value).value()));
}

const SecureString* SecurityIntelligence::generated_at() const noexcept {
  const JsonValue* member = document_.find("generatedAt");
  return member != nullptr ? member->as_string() : nullptr;
}

std::optional<BreachRecord> SecurityIntelligence::find_breach(std::string_view name) const noexcept {
  if (breached_domains_ == nullptr) return std::nullopt;
  const JsonValue* record = breached_domains_->find(name);
  if (record == nullptr) return std::nullopt;
  BreachRecord breach{text_member(*record, "latestBreachDate"), text_member(*record, "latestBreachName"), 0};
  if (const JsonValue* count = record->find("breachCount")) {
    if (const std::uint64_t* value = count->as_unsigned()) breach.breach_count = *value;
  }
  return breach;
}

void SecurityIntelligenceOnce::load() noexcept {
  // Counted before the parse starts, so a failed parse also counts as one.
  parses_.fetch_add(1, std::memory_order_acq_rel);
  try {
    auto parsed = SecurityIntelligence::parse(text_);
    if (parsed.ok()) {
      value_ = std::move(parsed).value();
    } else {
      fault_ = std::string(kFaultPrefix) + parsed.error();
    }
  } catch (const std::bad_alloc&) {
    // Building the fault text can itself run out of memory, so this path only releases and clears,
    // which needs no allocation.
    value_.reset();
    fault_.clear();  // get() then names the fault itself
  }
}

const SecurityIntelligence& SecurityIntelligenceOnce::get() {
  // call_once also makes the writes of load() visible to every caller that returns from it, so
  // value_ and fault_ are read below without a lock.
  std::call_once(once_, [this] { load(); });
  if (!value_) {
    // The exception keeps only the pointer; fault_ is not changed after load(), so the text stays
    // valid while this object lives.
    throw SecurityIntelligenceFault(fault_.empty() ? "canonical security intelligence JSON: out of memory"
                                                   : fault_.c_str());
  }
  return *value_;
}

namespace {

SecurityIntelligenceOnce& embedded_data_set() {
  // Creating the holder does not parse, so asking for the parse count before any load gives 0.
  static SecurityIntelligenceOnce once(as_text(embedded::security_intelligence_json));
  return once;
}

}  // namespace

const SecurityIntelligence& load_security_intelligence() { return embedded_data_set().get(); }

std::span<const std::uint8_t> embedded_security_intelligence_text() noexcept {
  return embedded::security_intelligence_json;
}

std::uint32_t security_intelligence_parse_count() noexcept { return embedded_data_set().parse_count(); }

}  // namespace tolvane::security
