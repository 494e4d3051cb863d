#pragma once
// The request envelope: `protocolVersion`, `requestId`, `operation` and an
// optional `payload`, as an object (members in any order, each at most once,
// no others) or as an array of three or four elements in that order.

#include <cstdint>
#include <string_view>

#include "support/json/json_reader.hpp"
#include "support/json/json_value.hpp"
#include "support/result.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::platform {

struct RequestEnvelope {
  std::uint32_t protocol_version = 0;
  SecureString request_id;           // any string here; checked after the version
  SecureString operation;            // any string here; matched by the dispatcher
  JsonValue payload = JsonObject{};  // the empty object when absent
};

// Reads exactly one envelope from the whole text (whitespace around it
// allowed), the payload within the same depth budget as the envelope.
Result<RequestEnvelope, JsonReadError> parse_request_envelope(std::string_view text);

// The identifier form: 1 to 128 bytes of A-Z a-z 0-9 '-' '.' '_'.
bool is_valid_request_id(std::string_view id) noexcept;

}  // namespace tolvane::platform
