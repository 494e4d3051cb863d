#pragma once
// The entry of every operation: the name is matched against the catalogue's
// rows, then the row runs its operation in the frame of its lock kind
// (dispatch_frames.hpp): the payload decoded, the session-free check run, and
// only then the session table touched. The lock is released on every path.

#include "platform/request_envelope.hpp"
#include "support/errors.hpp"
#include "support/json/json_value.hpp"
#include "support/result.hpp"

namespace tolvane::platform {

// Takes the envelope's operation name and payload; returns the operation's
// result or the error to answer.
Result<JsonValue, ApiError> dispatch_operation(RequestEnvelope&& envelope);

}  // namespace tolvane::platform
