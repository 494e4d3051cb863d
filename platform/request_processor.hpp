#pragma once
// From the bytes of one request to the text of its reply.

#include <cstddef>
#include <string_view>

#include "support/request_limits.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::platform {

// Takes a request of 1 to kMaxRequestBytes bytes (support/request_limits.hpp).
// Reads the envelope, checks the protocol version and then the request
// identifier, dispatches the operation and writes the reply envelope. Every
// failure is answered as an error envelope; only internal faults (exceptions)
// leave, for the export's fault barrier.
SecureString process_request(std::string_view request);

}  // namespace tolvane::platform
