/*
 * Passes a request to the native library by pointer and length, so it needs no terminating zero.
 */
#include "tools/send_request.hpp"

#include <cstdint>

#include "platform/tolvane_platform.h"

namespace tolvane::tools {

std::optional<SecureString> send_request(std::string_view request) {
  char* reply = tolvane_native_request_json(reinterpret_cast<const std::uint8_t*>(request.data()), request.size());
  if (reply == nullptr) return std::nullopt;
  // Must come before the free, since the view reads the library's buffer.
  SecureString text{std::string_view(reply)};
  tolvane_native_string_free(reply);
  return text;
}

}  // namespace tolvane::tools
