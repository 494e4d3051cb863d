// The three exported C functions. The request processing behind them lands
// with the request interface; until then every request answers a fixed reply.
#include <cstdlib>
#include <cstring>

#include "platform/tolvane_platform.h"
#include "support/secure_memory.hpp"

extern "C" {

TOLVANE_EXPORT uint32_t tolvane_native_protocol_version(void) { return 1; }

TOLVANE_EXPORT char* tolvane_native_request_json(const uint8_t* /*request*/, size_t /*length*/) {
  static constexpr char kReply[] =
      R"({"error":{"code":"unsupported_operation","message":"Not built yet"},"protocolVersion":1,"requestId":""})";
  char* out = static_cast<char*>(std::malloc(sizeof kReply));
  if (out != nullptr) std::memcpy(out, kReply, sizeof kReply);
  return out;
}

TOLVANE_EXPORT void tolvane_native_string_free(char* reply) {
  if (reply == nullptr) return;
  tolvane::secure_wipe(reply, std::strlen(reply) + 1);
  std::free(reply);
}

}  // extern "C"
