/*
 * Both envelopes are built by appending fixed JSON fragments, which carry the punctuation and
 * member order, while each variable text goes through append_json_string or write_json for its
 * quoting and escaping.
 */
#include "platform/reply_writer.hpp"

#include "support/json/json_writer.hpp"

namespace tolvane::platform {

SecureString write_error_envelope(std::string_view request_id, const ApiError& error) {
  SecureString out;
  // A starting capacity, not a limit: the fixed fragments take 63 bytes, and quotes and escapes
  // come on top.
  out.reserve(64 + error.code.size() + error.message.size() + request_id.size());
  out.append(R"({"error":{"code":)");
  append_json_string(out, error.code);
  out.append(R"(,"message":)");
  append_json_string(out, error.message);
  out.append(R"(},"protocolVersion":1,"requestId":)");
  append_json_string(out, request_id);
  out.push_back('}');
  return out;
}

SecureString write_response_envelope(std::string_view request_id, const JsonValue& result) {
  SecureString out;
  out.append(R"({"protocolVersion":1,"requestId":)");
  append_json_string(out, request_id);
  out.append(R"(,"result":)");
  write_json(result, out);
  out.push_back('}');
  return out;
}

}  // namespace tolvane::platform
