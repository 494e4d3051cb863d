#pragma once
// The security data set compiled into the library: breached domains with
// their latest breach, domains that offer one-time codes and domains that
// accept passkeys. It is parsed once per process, at its first use, and then
// only read, by any thread, without a lock.

#include <atomic>
#include <boost/unordered/unordered_flat_set.hpp>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/json/json_value.hpp"
#include "support/result.hpp"

namespace tolvane::security {

// One member of breachedDomains. Views into the loaded data set.
struct BreachRecord {
  std::string_view latest_breach_date;  // empty when missing or not a text
  std::string_view latest_breach_name;  // empty when missing or not a text
  std::uint64_t breach_count = 0;       // 0 when missing or not a non-negative integer
};

class SecurityIntelligence {
 public:
  // Parses a data set text (strict JSON). The error is the reader's.
  static Result<std::unique_ptr<const SecurityIntelligence>, std::string> parse(std::string_view text);

  // The data set as parsed; every member is read by name where it is used.
  const JsonValue& document() const noexcept { return document_; }
  // The generatedAt text, or nullptr when it is not a text.
  const SecureString* generated_at() const noexcept;

  // Look-ups compare bytes exactly; a name with a final dot never matches.
  std::optional<BreachRecord> find_breach(std::string_view name) const noexcept;
  bool offers_totp(std::string_view name) const noexcept { return totp_domains_.contains(name); }
  bool accepts_passkeys(std::string_view name) const noexcept { return passkey_domains_.contains(name); }
  // Whether the name is listed anywhere in the data set: the three look-ups
  // above find nothing for a name that is not, and this one costs less.
  bool lists(std::string_view name) const noexcept { return listed_names_.contains(name); }

  SecurityIntelligence(const SecurityIntelligence&) = delete;
  SecurityIntelligence& operator=(const SecurityIntelligence&) = delete;

 private:
  explicit SecurityIntelligence(JsonValue document);

  // The sets view the texts of document_, which never moves (the value is
  // only ever reached through its unique_ptr).
  using NameSet = boost::unordered_flat_set<std::string_view, std::hash<std::string_view>>;
  JsonValue document_;
  const JsonObject* breached_domains_ = nullptr;
  NameSet totp_domains_;
  NameSet passkey_domains_;
  NameSet listed_names_;  // breachedDomains' member names and both sets above
};

// A data set that does not parse: an internal fault that ends the request.
// The text is "canonical security intelligence JSON" and the reader's error.
class SecurityIntelligenceFault final : public std::exception {
 public:
  explicit SecurityIntelligenceFault(const char* what) noexcept : what_(what) {}
  const char* what() const noexcept override { return what_; }

 private:
  const char* what_;  // lives as long as the process's stored load outcome
};

// A data set text parsed at most once, at the first get(); the outcome, value
// or error, is kept and given to every later get(), so a failed parse throws
// SecurityIntelligenceFault then and at every later call and is never
// retried. Concurrent first calls wait for the one parse.
class SecurityIntelligenceOnce {
 public:
  explicit SecurityIntelligenceOnce(std::string_view text) noexcept : text_(text) {}
  SecurityIntelligenceOnce(const SecurityIntelligenceOnce&) = delete;
  SecurityIntelligenceOnce& operator=(const SecurityIntelligenceOnce&) = delete;

  const SecurityIntelligence& get();
  // How many times the text was parsed (0 or 1).
  std::uint32_t parse_count() const noexcept { return parses_.load(std::memory_order_acquire); }

 private:
  // Never throws: a call_once whose function throws runs it again.
  void load() noexcept;

  std::string_view text_;
  std::once_flag once_;
  std::atomic<std::uint32_t> parses_{0};
  std::unique_ptr<const SecurityIntelligence> value_;
  std::string fault_;  // the fault text when there is no value
};

// The embedded data set. The first call in the process parses it and stores
// the outcome, value or error; every call returns that outcome, so a failed
// parse throws SecurityIntelligenceFault now and on every later call and is
// never retried. Concurrent first calls wait for the one parse.
const SecurityIntelligence& load_security_intelligence();

// The bytes compiled into the library.
std::span<const std::uint8_t> embedded_security_intelligence_text() noexcept;

// How many times this process has parsed the embedded text (0 or 1).
std::uint32_t security_intelligence_parse_count() noexcept;

}  // namespace tolvane::security
