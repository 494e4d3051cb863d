// Arbitrary bytes through tolvane_native_request_json. Every input must get a
// reply (the writer escapes control characters, so a NUL-free reply always
// exists) that is compact, sorted JSON of exactly one of the two envelopes,
// whose requestId follows the rules of the failure it reports, and never the
// fault reply. The reply is
// freed through the export, so the leak checker sees anything left behind.
//
// One session is kept open, and its handle stands wherever the input says
// "@SESSION", so the operations bound to a session run too.
//
// The input is also read with the plain JSON reader, independently of the
// envelope reader: text it refuses must be answered invalid_request, and any
// identifier echoed back must be the one the text holds.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "core/devices/device_identity.hpp"
#include "platform/request_envelope.hpp"
#include "platform/session_table.hpp"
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
  // No operation that could fail internally by itself (serializing a vault)
  // can be reached here: the fault reply would mean a fault escaped.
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

// One open session, so that the operations bound to a session get past the
// lookup: every "@SESSION" in the input is replaced with its handle. It is
// opened again whenever an input closed it.
std::string session_handle() {
  static std::string handle;
  const bool open = !handle.empty() && platform::lock_session_table().find(handle) != nullptr;
  if (open) return handle;
  // An empty vault file: operations that hand the file out answer
  // internal_failure, the others work on the document.
  auto identity = core::generate_device_identity("2026-01-01T00:00:00Z", system_random_source());
  check(identity.ok());
  platform::UnlockedVault unlocked{
      SecureString(std::string_view("fuzz-vault")), std::move(*identity), {}, {}, {}, std::nullopt};
  platform::VaultDocument document;
  document.version = 1;
  document.id = SecureString(std::string_view("fuzz-document"));
  document.items.emplace_back(JsonObject{});
  auto opened = platform::open_session(
      platform::VaultSession(std::move(unlocked), std::move(document), std::nullopt, std::nullopt),
      system_random_source());
  check(opened.ok());
  handle.assign(opened.value().view());
  return handle;
}

std::string with_session_handle(std::string_view input) {
  static constexpr std::string_view kMarker = "@SESSION";
  std::string text;
  std::size_t from = 0;
  for (std::size_t at = input.find(kMarker); at != std::string_view::npos; at = input.find(kMarker, from)) {
    text.append(input.substr(from, at - from));
    text.append(session_handle());
    from = at + kMarker.size();
  }
  text.append(input.substr(from));
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string request_text = with_session_handle(std::string_view(reinterpret_cast<const char*>(data), size));
  char* reply =
      tolvane_native_request_json(reinterpret_cast<const std::uint8_t*>(request_text.data()), request_text.size());
  check(reply != nullptr);
  check_reply(request_text, reply);
  tolvane_native_string_free(reply);
  return 0;
}
