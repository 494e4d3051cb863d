#pragma once
// Decoding of an operation's payload into its typed record, by operation name,
// for the payload tests and benchmarks. The dispatcher decodes through the
// operation's row itself; the shipped library carries none of this.

#include <optional>
#include <string_view>

#include "platform/payloads/payload_records.hpp"
#include "support/errors.hpp"
#include "support/json/json_value.hpp"
#include "support/result.hpp"

namespace tolvane::platform {

// Decodes `payload` (the envelope's payload, the empty object when absent) as
// the record of `operation`, a name from the catalogue. Every failure, an
// operation name outside the catalogue included, is `invalid_input` "The
// request payload is invalid". The two operations that never read their payload
// give std::monostate whatever it holds.
//
// The overload taking an rvalue consumes the payload: its texts move into the
// record without being copied. The one taking a const reference decodes a
// deep copy.
Result<PayloadRecord, ApiError> decode_operation_payload(std::string_view operation, JsonValue&& payload);
Result<PayloadRecord, ApiError> decode_operation_payload(std::string_view operation, const JsonValue& payload);

// The session handle a decoded record names, if its operation works on a
// session.
std::optional<std::string_view> payload_session_handle(const PayloadRecord& record);

}  // namespace tolvane::platform
