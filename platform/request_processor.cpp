#include "platform/request_processor.hpp"

#include <utility>

#include "platform/dispatcher.hpp"
#include "platform/error_catalogue.hpp"
#include "platform/reply_writer.hpp"
#include "platform/request_envelope.hpp"

namespace tolvane::platform {

SecureString process_request(SecureBytes request) {
  Result<RequestEnvelope, JsonReadError> parsed = parse_request_envelope(as_text(request));
  // The envelope holds its own copies of every text.
  SecureBytes().swap(request);
  // The reader's own error says nothing the host may see.
  if (!parsed) return write_error_envelope({}, api_errors::invalid_request);
  RequestEnvelope& envelope = parsed.value();

  // The version is tested first, and its reply echoes the identifier as sent.
  if (envelope.protocol_version != 1) {
    return write_error_envelope(envelope.request_id.view(), api_errors::unsupported_protocol);
  }
  if (!is_valid_request_id(envelope.request_id.view())) {
    return write_error_envelope({}, api_errors::invalid_request_id);
  }

  const SecureString request_id = std::move(envelope.request_id);
  Result<JsonValue, ApiError> result = dispatch_operation(std::move(envelope));
  if (!result) return write_error_envelope(request_id.view(), result.error());
  // The result's strings are wiped when the value goes out of scope.
  return write_response_envelope(request_id.view(), result.value());
}

}  // namespace tolvane::platform
