#include "tests/platform/payload_decoder.hpp"

#include <utility>

#include "platform/operation_catalogue.hpp"
#include "support/api_errors.hpp"

namespace tolvane::platform {

Result<PayloadRecord, ApiError> decode_operation_payload(std::string_view operation, JsonValue&& payload) {
  const OperationEntry* entry = find_operation(operation);
  if (entry == nullptr) return fail(api_errors::invalid_payload);
  return entry->decode(std::move(payload));
}

Result<PayloadRecord, ApiError> decode_operation_payload(std::string_view operation, const JsonValue& payload) {
  return decode_operation_payload(operation, payload.clone());
}

std::optional<std::string_view> payload_session_handle(const PayloadRecord& record) {
  return std::visit(
      [](const auto& payload) -> std::optional<std::string_view> {
        if constexpr (requires { payload.sessionHandle.view(); }) {
          return payload.sessionHandle.view();
        } else {
          return std::nullopt;
        }
      },
      record);
}

}  // namespace tolvane::platform
