#pragma once
// The password-health analysis: every active item of the vault checked for
// the thirteen kinds of finding, gathered into the security report. The
// document is only read; the reply holds no password, username or secret.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "core/document/vault_plaintext.hpp"
#include "security/intelligence.hpp"
#include "support/errors.hpp"
#include "support/json/json_value.hpp"
#include "support/result.hpp"
#include "support/time.hpp"

namespace tolvane::security {

struct SecurityAnalyzeOptions {
  // Item id to the number of times the host's breached-password check found
  // that item's password; at most 10,000 entries.
  std::span<const std::pair<SecureString, std::uint64_t>> compromised_passwords;
  std::optional<std::int64_t> now_unix_ms;            // the clock reading when absent
  std::optional<std::uint32_t> stale_threshold_days;  // 1 to 36,500; 365 when absent
  std::optional<std::uint32_t> expiring_soon_days;    // 0 to 3,650; 30 when absent
};

// invalid_security_options for options out of range.
Status<ApiError> check_security_options(const SecurityAnalyzeOptions& options);

// The report for `document`. Checks the options first; then loads the
// embedded data set, whose failure to parse is an internal fault
// (SecurityIntelligenceFault). `clock` is the request's reading of the time.
Result<JsonValue, ApiError> analyze_security(const core::TolvaneVaultPlaintext& document,
                                             const SecurityAnalyzeOptions& options, UtcDateTime clock);

// The same against a given data set, for options already checked.
JsonValue analyze_security_with(const core::TolvaneVaultPlaintext& document, const SecurityAnalyzeOptions& options,
                                UtcDateTime clock, const SecurityIntelligence& intelligence);

}  // namespace tolvane::security
