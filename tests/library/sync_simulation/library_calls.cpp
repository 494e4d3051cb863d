/*
 * Wraps an operation and its payload in a protocol envelope, sends it as text and parses the
 * reply. try_call hands a refusal back as a Reply, while call, built on it, throws; a missing or
 * malformed reply is a Fault in both. The member readers throw instead of returning null, and the
 * references and views they give point into the value passed in, which must outlive them;
 * secret_member makes a string of its own.
 */
#include "library_calls.hpp"

#include <utility>

#include "support/json/json_reader.hpp"
#include "support/json/json_writer.hpp"
#include "tools/send_request.hpp"

namespace tolvane::sync_simulation {

Payload& Payload::text(std::string_view name, std::string_view value) & {
  object_.as_object()->set(name, JsonValue(value));
  return *this;
}

Payload& Payload::value(std::string_view name, JsonValue value) & {
  object_.as_object()->set(name, std::move(value));
  return *this;
}

Payload& Payload::flag(std::string_view name, bool value) & {
  object_.as_object()->set(name, JsonValue(value));
  return *this;
}

Reply Library::try_call(std::string_view operation, const Payload& payload) {
  JsonValue request{JsonObject()};
  JsonObject& envelope = *request.as_object();
  envelope.set("protocolVersion", JsonValue(std::uint64_t{1}));
  // Counted before sending, so the first id is sim-1 and a request that gets no reply still shows
  // in requests().
  envelope.set("requestId", JsonValue(std::string_view("sim-" + std::to_string(++sent_))));
  envelope.set("operation", JsonValue(operation));
  envelope.set("payload", payload.json().clone());
  const SecureString text = to_json_text(request);
  const auto reply_text = tools::send_request(text.view());
  if (!reply_text) throw Fault(std::string(operation) + ": the library gave no reply");
  auto reply = parse_json_value(reply_text->view());
  if (!reply) throw Fault(std::string(operation) + ": the reply is not JSON");
  // Looked for before the result, so a reply with both counts as a refusal.
  if (const JsonValue* error = reply->find("error")) {
    return Reply{JsonValue(), std::string(text_member(*error, "code"))};
  }
  const JsonValue* result = reply->find("result");
  if (result == nullptr) throw Fault(std::string(operation) + ": a reply without result or error");
  // Cloned because the parsed reply ends with this call.
  return Reply{result->clone(), {}};
}

JsonValue Library::call(std::string_view operation, const Payload& payload) {
  Reply reply = try_call(operation, payload);
  if (reply.refused()) throw Fault(std::string(operation) + " refused: " + reply.refusal);
  // A member of a local is not moved implicitly on return, so the move is spelled out.
  return std::move(reply.result);
}

const JsonValue& member(const JsonValue& value, std::string_view name) {
  const JsonValue* found = value.find(name);
  if (found == nullptr) throw Fault("a reply lacks the member " + std::string(name));
  return *found;
}

std::string_view text_member(const JsonValue& value, std::string_view name) {
  const SecureString* text = member(value, name).as_string();
  if (text == nullptr) throw Fault("the member " + std::string(name) + " is not a string");
  return text->view();
}

SecureString secret_member(const JsonValue& value, std::string_view name) {
  return SecureString(text_member(value, name));
}

const JsonArray& array_member(const JsonValue& value, std::string_view name) {
  const JsonArray* array = member(value, name).as_array();
  if (array == nullptr) throw Fault("the member " + std::string(name) + " is not an array");
  return *array;
}

}  // namespace tolvane::sync_simulation
