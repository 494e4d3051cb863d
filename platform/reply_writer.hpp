#pragma once
// The two reply envelopes, written compactly with their members in ascending
// byte order:
//   {"error":{"code":…,"message":…},"protocolVersion":1,"requestId":…}
//   {"protocolVersion":1,"requestId":…,"result":…}

#include <string_view>

#include "support/errors.hpp"
#include "support/json/json_value.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::platform {

SecureString write_error_envelope(std::string_view request_id, const ApiError& error);

SecureString write_response_envelope(std::string_view request_id, const JsonValue& result);

}  // namespace tolvane::platform
