// The three exported C functions. Nothing is thrown across them: every fault
// inside a request stops at the barrier in tolvane_native_request_json.
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/error_catalogue.hpp"
#include "platform/reply_writer.hpp"
#include "platform/request_hooks.hpp"
#include "platform/request_processor.hpp"
#include "platform/tolvane_platform.h"
#include "support/request_limits.hpp"
#include "support/secure_memory.hpp"

namespace {

using tolvane::SecureBytes;
using tolvane::SecureString;
namespace platform = tolvane::platform;

// The reply in a buffer of exactly its length plus the terminator, owned by the
// host until tolvane_native_string_free. NULL when the text holds a NUL byte
// (it cannot be told apart from the terminator) or memory runs out.
char* hand_over(std::string_view text) noexcept {
  if (std::memchr(text.data(), '\0', text.size()) != nullptr) return nullptr;
  auto* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out == nullptr) return nullptr;
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

SecureString answer(const std::uint8_t* request, std::size_t length) {
  if (request == nullptr || length == 0 || length > tolvane::kMaxRequestBytes) {
    return platform::write_error_envelope({}, tolvane::api_errors::invalid_request);
  }
  // A private copy of exactly the request's length; the caller's buffer is not
  // touched again. It is wiped and freed however processing ends, as soon as
  // the request's envelope has been read.
  return platform::process_request(SecureBytes(request, request + length));
}

}  // namespace

extern "C" {

TOLVANE_EXPORT uint32_t tolvane_native_protocol_version(void) { return 1; }

TOLVANE_EXPORT char* tolvane_native_request_json(const uint8_t* request, size_t length) {
  try {
    const SecureString reply = answer(request, length);
    return hand_over(reply.view());
  } catch (...) {
    // The request copy is already wiped and freed by the unwinding.
  }
  try {
    const SecureString reply = platform::write_error_envelope({}, tolvane::api_errors::bridge_failed);
    return hand_over(reply.view());
  } catch (...) {
    // A fault while answering the fault: no reply at all.
    return nullptr;
  }
}

TOLVANE_EXPORT void tolvane_native_string_free(char* reply) {
  if (reply == nullptr) return;
  const std::size_t size = std::strlen(reply) + 1;
  tolvane::secure_wipe(reply, size);
  if (platform::RequestHooks* hooks = platform::installed_request_hooks()) hooks->reply_released(reply, size);
  std::free(reply);
}

}  // extern "C"
