#pragma once
// The candidate query of a credential-provider request: the login items of a
// vault document that can fill the requesting services.

#include <cstddef>
#include <span>

#include "security/service_matching.hpp"
#include "support/errors.hpp"
#include "support/json/json_value.hpp"
#include "support/result.hpp"

namespace tolvane::security {

inline constexpr std::size_t kMaxAutofillCandidates = 500;
inline constexpr std::size_t kMaxCandidateServiceIdentifiers = 20;

// The answer object {candidates, requiresExplicitSelection}, candidates in
// document order, at most 500. Items that do not qualify are passed over;
// the only errors are those of the request's identifiers.
Result<JsonValue, ApiError> autofill_query(std::span<const JsonValue> items, const JsonValue& settings,
                                           std::span<const ServiceIdentifier> identifiers, AutofillPurpose purpose,
                                           bool allow_unmatched);

}  // namespace tolvane::security
