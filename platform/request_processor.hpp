#pragma once
// From the bytes of one request to the text of its reply.

#include <cstddef>
#include <string_view>

#include "support/secure_memory.hpp"

namespace tolvane::platform {

// Requests are 1 to 100,663,296 bytes (96 MiB).
inline constexpr std::size_t kMaxRequestBytes = 100'663'296;

// Reads the envelope, checks the protocol version and then the request
// identifier, dispatches the operation and writes the reply envelope. Every
// failure is answered as an error envelope; only internal faults (exceptions)
// leave, for the export's fault barrier.
SecureString process_request(std::string_view request);

}  // namespace tolvane::platform
