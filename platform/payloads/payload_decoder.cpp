// Placeholder until the payload records land.
#include "platform/payloads/payload_decoder.hpp"

namespace tolvane::platform {

Result<PayloadRecord, ApiError> decode_operation_payload(std::string_view, const JsonValue&) {
  return PayloadRecord{};
}

std::optional<std::string_view> payload_session_handle(const PayloadRecord&) { return std::nullopt; }

}  // namespace tolvane::platform
