// Arbitrary bytes through tolvane_native_request_json. Every input must get a
// reply (the writer escapes control characters, so a NUL-free reply always
// exists) that is compact, sorted JSON of exactly one of the two envelopes,
// whose requestId follows the rules of the failure it reports, and never the
// fault reply. The reply is
// freed through the export, so the leak checker sees anything left behind.
//
// The input is also read with the plain JSON reader, independently of the
// envelope reader: text it refuses must be answered invalid_request, and any
// identifier echoed back must be the one the text holds.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/request_envelope.hpp"
#include "platform/tolvane_platform.h"
#include "support/json/json_reader.hpp"
#include "support/json/json_writer.hpp"

namespace {

using namespace tolvane;

void check(bool condition) {
  if (!condition) std::abort();
}

const SecureString* string_member(const JsonValue& object, std::string_view name) {
  const JsonValue* member = object.find(name);
  return member == nullptr ? nullptr : member->as_string();
}

// The identifier the request text holds, when the plain reader sees an
// envelope-like value with a string there.
const SecureString* sent_request_id(const JsonValue& request) {
  if (request.is_object()) return string_member(request, "requestId");
  const JsonArray* elements = request.as_array();
  if (elements == nullptr || elements->size() < 2) return nullptr;
  return (*elements)[1].as_string();
}

const JsonValue* sent_version(const JsonValue& request) {
  if (request.is_object()) return request.find("protocolVersion");
  const JsonArray* elements = request.as_array();
  if (elements == nullptr || elements->empty()) return nullptr;
  return &(*elements)[0];
}

void check_reply(std::string_view request_text, std::string_view reply_text) {
  auto parsed = parse_json_value(reply_text);
  check(parsed.ok());
  const JsonValue& reply = parsed.value();
  // Compact and sorted: writing the value again gives the same bytes.
  check(to_json_text(reply).view() == reply_text);

  const JsonObject* envelope = reply.as_object();
  check(envelope != nullptr && envelope->size() == 3);
  const JsonValue* version = reply.find("protocolVersion");
  check(version != nullptr && version->as_unsigned() != nullptr && *version->as_unsigned() == 1);
  const SecureString* request_id = string_member(reply, "requestId");
  check(request_id != nullptr);

  const JsonValue* error = reply.find("error");
  std::string_view code;
  if (error != nullptr) {
    const SecureString* code_text = string_member(*error, "code");
    const SecureString* message = string_member(*error, "message");
    check(error->as_object()->size() == 2 && code_text != nullptr && message != nullptr);
    check(!code_text->empty() && !message->empty());
    code = code_text->view();
  } else {
    check(reply.find("result") != nullptr);
  }

  auto request = parse_json_value(request_text);
  if (!request.ok()) {
    check(code == "invalid_request");
    return;
  }
  // No session can be opened from here, so no service runs that could fail
  // internally: the fault reply would mean a fault escaped the processing.
  check(code != "internal_failure");
  if (code == "invalid_request" || code == "invalid_request_id") {
    check(request_id->empty());
    return;
  }
  const SecureString* sent = sent_request_id(request.value());
  check(sent != nullptr && sent->view() == request_id->view());
  const JsonValue* sent_protocol = sent_version(request.value());
  check(sent_protocol != nullptr && sent_protocol->as_unsigned() != nullptr);
  if (code == "unsupported_protocol") {
    check(*sent_protocol->as_unsigned() != 1);
  } else {
    check(*sent_protocol->as_unsigned() == 1 && platform::is_valid_request_id(request_id->view()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  char* reply = tolvane_native_request_json(data, size);
  check(reply != nullptr);
  const std::string_view request_text(reinterpret_cast<const char*>(data), size);
  check_reply(request_text, reply);
  tolvane_native_string_free(reply);
  return 0;
}
