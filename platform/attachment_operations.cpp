// The attachment operations.
#include "platform/error_catalogue.hpp"
#include "platform/operation_handlers.hpp"
#include "support/codec.hpp"

namespace tolvane::platform {

// `attachment.add`: the bytes must be canonical standard base64 before the
// session is looked up. No size is judged here; the decoded copy is wiped.
Status<ApiError> check_attachment_add(const AttachmentAddPayload& payload) {
  if (!base64_decode(payload.bytesBase64.view())) return fail(api_errors::invalid_attachment_payload);
  return ok_value;
}

}  // namespace tolvane::platform
