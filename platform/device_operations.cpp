// The operations on the devices allowed to open a vault.
#include "platform/error_catalogue.hpp"
#include "platform/operation_handlers.hpp"

namespace tolvane::platform {

// `deviceEnrollment.request` and `deviceEnrollment.unlock`: prompt-free device
// grants are refused, whatever the request holds.
Result<JsonValue, ApiError> handle_prompt_free_device_grant(std::monostate&, const ServiceContext&) {
  return fail(api_errors::user_verification_required);
}

}  // namespace tolvane::platform
