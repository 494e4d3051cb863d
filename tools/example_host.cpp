// Stands in for the host application: sends each line of a request script
// (a file, or standard input) through the library and prints each reply.
//
//   tolvane_example_host [requests.jsonl]
//
// Empty lines and lines starting with '#' are skipped. A line may refer to a
// member of an earlier reply as ${requestId.path}, where the path names
// members of the reply object separated by dots (for example
// ${create-1.result.sessionHandle}); the reference is replaced by that member's
// JSON text before the line is sent. The line is printed as written.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <string>

#include "platform/tolvane_platform.h"
#include "support/json/json_reader.hpp"
#include "support/json/json_writer.hpp"

namespace {

using tolvane::JsonValue;
using tolvane::SecureString;

// Replies by requestId, kept for later references.
std::map<std::string, JsonValue, std::less<>> g_replies;

// The JSON text of the member that `reference` (requestId.path) names, or
// nothing when there is none.
bool resolve(std::string_view reference, SecureString& out) {
  const std::size_t dot = reference.find('.');
  const auto reply = g_replies.find(reference.substr(0, dot));
  if (reply == g_replies.end()) return false;
  const JsonValue* value = &reply->second;
  std::string_view path = dot == std::string_view::npos ? std::string_view() : reference.substr(dot + 1);
  while (!path.empty() && value != nullptr) {
    const std::size_t next = path.find('.');
    value = value->find(path.substr(0, next));
    path = next == std::string_view::npos ? std::string_view() : path.substr(next + 1);
  }
  if (value == nullptr) return false;
  tolvane::write_json(*value, out);
  return true;
}

// The line with every ${...} reference replaced; false when one names nothing.
bool substitute(std::string_view line, SecureString& out) {
  std::size_t at = 0;
  while (true) {
    const std::size_t open = line.find("${", at);
    if (open == std::string_view::npos) break;
    const std::size_t close = line.find('}', open);
    if (close == std::string_view::npos) break;
    out.append(line.substr(at, open - at));
    if (!resolve(line.substr(open + 2, close - open - 2), out)) return false;
    at = close + 1;
  }
  out.append(line.substr(at));
  return true;
}

void remember(std::string_view reply) {
  auto value = tolvane::parse_json_value(reply);
  if (!value) return;
  const JsonValue* id = value->find("requestId");
  if (id == nullptr || id->as_string() == nullptr || id->as_string()->empty()) return;
  g_replies.insert_or_assign(std::string(id->as_string()->view()), std::move(*value));
}

}  // namespace

int main(int argc, char** argv) {
  std::ifstream file;
  if (argc > 1) {
    file.open(argv[1], std::ios::binary);
    if (!file) {
      std::fprintf(stderr, "cannot open %s\n", argv[1]);
      return 2;
    }
  }
  std::istream& in = argc > 1 ? static_cast<std::istream&>(file) : std::cin;

  std::printf("protocol version %u\n", tolvane_native_protocol_version());
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::printf("> %s\n", line.c_str());
    SecureString request;
    if (!substitute(line, request)) {
      std::printf("< (a reference names no earlier reply member)\n");
      continue;
    }
    char* reply =
        tolvane_native_request_json(reinterpret_cast<const std::uint8_t*>(request.view().data()), request.size());
    std::printf("< %s\n", reply != nullptr ? reply : "(no reply)");
    if (reply != nullptr) remember(reply);
    tolvane_native_string_free(reply);
  }
  return 0;
}
