#pragma once
// The common frame of every operation: the name is matched, the payload
// decoded, the session-free checks run, and only then is the session table
// locked (for the operations that need it), the session looked up and the
// operation's handler run. The lock is released on every path.

#include "platform/request_envelope.hpp"
#include "support/errors.hpp"
#include "support/json/json_value.hpp"
#include "support/result.hpp"

namespace tolvane::platform {

// Takes the envelope's operation name and payload; returns the operation's
// result or the error to answer.
Result<JsonValue, ApiError> dispatch_operation(RequestEnvelope&& envelope);

}  // namespace tolvane::platform
