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
// leave, for the export's fault barrier. The request's bytes are the
// caller's private copy: they are wiped and released once the envelope is
// read, so that a large request's memory serves its operation.
SecureString process_request(SecureBytes request);

}  // namespace tolvane::platform
