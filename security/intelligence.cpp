#include "security/intelligence.hpp"

#include <atomic>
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
void collect_names(const JsonValue& document, std::string_view name, std::unordered_set<std::string_view>& names) {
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

struct LoadOutcome {
  std::unique_ptr<const SecurityIntelligence> value;
  std::string fault;  // set when value is empty
};

std::atomic<std::uint32_t> parse_count{0};

// Never throws: a throwing initialiser of a function-local static runs again
// at the next call, and the load must not be retried.
LoadOutcome load_once() noexcept {
  LoadOutcome outcome;
  try {
    parse_count.fetch_add(1, std::memory_order_relaxed);
    auto parsed = SecurityIntelligence::parse(as_text(embedded_security_intelligence_text()));
    if (parsed.ok()) {
      outcome.value = std::move(parsed).value();
    } else {
      outcome.fault = std::string(kFaultPrefix) + parsed.error();
    }
  } catch (const std::bad_alloc&) {
    // std::string of a short literal fits its inline buffer: this cannot throw.
    outcome.value.reset();
    outcome.fault.clear();
  }
  return outcome;
}

}  // namespace

SecurityIntelligence::SecurityIntelligence(JsonValue document) : document_(std::move(document)) {
  if (const JsonValue* breached = document_.find("breachedDomains")) breached_domains_ = breached->as_object();
  collect_names(document_, "totpDomains", totp_domains_);
  collect_names(document_, "passkeyDomains", passkey_domains_);
}

Result<std::unique_ptr<const SecurityIntelligence>, std::string> SecurityIntelligence::parse(std::string_view text) {
  auto value = parse_json_value(text);
  if (!value.ok()) return fail(std::string(json_read_error_name(value.error())));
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

const SecurityIntelligence& load_security_intelligence() {
  static const LoadOutcome outcome = load_once();
  if (!outcome.value) {
    throw SecurityIntelligenceFault(outcome.fault.empty() ? "canonical security intelligence JSON: out of memory"
                                                          : outcome.fault.c_str());
  }
  return *outcome.value;
}

std::span<const std::uint8_t> embedded_security_intelligence_text() noexcept {
  return embedded::security_intelligence_json;
}

std::uint32_t security_intelligence_parse_count() noexcept { return parse_count.load(std::memory_order_relaxed); }

}  // namespace tolvane::security
