// Stands in for the host application: sends each line of a request script
// (a file, or standard input) through the library and prints each reply.
//
//   tolvane_example_host [requests.jsonl]
//
// Empty lines and lines starting with '#' are not sent. A line may refer to a
// member of an earlier reply as ${requestId.path}, where the path names
// members of the reply object separated by dots (for example
// ${create-1.result.sessionHandle}); the reference is replaced by that member's
// JSON text before the line is sent. The line is printed as written.
//
// The comment line `# refused: CODE` says that the next request is to be
// refused with the error code CODE; every other request is to get a result.
// After each reply a refusal is marked as expected or not, and after the last
// one a line counts the requests, their results and the expected refusals.
// The exit status is 0 when every request got what the script says, 1 when
// one did not (or a mark is malformed or stands before no request), 2 when the
// script cannot be opened.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>

#include "platform/tolvane_platform.h"
#include "support/json/json_reader.hpp"
#include "support/json/json_writer.hpp"

namespace {

using tolvane::JsonValue;
using tolvane::SecureString;

constexpr std::string_view kRefusalMark = "# refused:";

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

void remember(JsonValue reply) {
  const JsonValue* id = reply.find("requestId");
  if (id == nullptr || id->as_string() == nullptr || id->as_string()->empty()) return;
  g_replies.insert_or_assign(std::string(id->as_string()->view()), std::move(reply));
}

// The code of a refusal mark line; nothing when the code is empty or holds
// anything but lower-case letters and underscores.
std::optional<std::string> refusal_code(std::string_view line) {
  std::string_view code = line.substr(kRefusalMark.size());
  code.remove_prefix(std::min(code.find_first_not_of(' '), code.size()));
  if (code.empty() || code.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") != std::string_view::npos) {
    return std::nullopt;
  }
  return std::string(code);
}

// What the requests got, against what the script expects of them.
struct Tally {
  unsigned requests = 0;
  unsigned results = 0;
  unsigned expected_refusals = 0;
  unsigned unexpected = 0;
  unsigned script_faults = 0;
};

// Sends the request, prints the reply and hands it back read (null when there
// is none or it is not JSON).
JsonValue send(const SecureString& request) {
  char* text =
      tolvane_native_request_json(reinterpret_cast<const std::uint8_t*>(request.view().data()), request.size());
  std::printf("< %s\n", text != nullptr ? text : "(no reply)");
  JsonValue reply;
  if (text != nullptr) {
    if (auto parsed = tolvane::parse_json_value(text)) reply = std::move(*parsed);
  }
  tolvane_native_string_free(text);
  return reply;
}

// Prints the mark of one reply and counts it; `expected` is the code the
// script expects, or nothing when it expects a result.
void judge(const JsonValue& reply, const std::optional<std::string>& expected, Tally& tally) {
  const JsonValue* error = reply.find("error");
  const JsonValue* code = error != nullptr ? error->find("code") : nullptr;
  if (code != nullptr && code->as_string() != nullptr) {
    const std::string refused(code->as_string()->view());
    if (expected && *expected == refused) {
      std::printf("  refused as expected: %s\n", refused.c_str());
      ++tally.expected_refusals;
    } else if (expected) {
      std::printf("  UNEXPECTED refusal: %s (expected %s)\n", refused.c_str(), expected->c_str());
      ++tally.unexpected;
    } else {
      std::printf("  UNEXPECTED refusal: %s\n", refused.c_str());
      ++tally.unexpected;
    }
  } else if (reply.find("result") == nullptr) {
    std::printf("  UNEXPECTED: neither a result nor a refusal\n");
    ++tally.unexpected;
  } else if (expected) {
    std::printf("  UNEXPECTED result (expected refusal: %s)\n", expected->c_str());
    ++tally.unexpected;
  } else {
    ++tally.results;
  }
}

// The next line of `in` without its line feed; false at the end of the input.
bool read_line(std::istream& in, SecureString& line) {
  line.clear();
  bool read = false;
  for (char c; in.get(c);) {
    read = true;
    if (c == '\n') break;
    line.push_back(c);
  }
  return read;
}

const char* plural(unsigned count) { return count == 1 ? "" : "s"; }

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
  Tally tally;
  std::optional<std::string> expected;
  unsigned line_number = 0;
  unsigned mark_line = 0;
  // The script's lines carry the example's passwords: read into wiping storage.
  SecureString line;
  while (read_line(in, line)) {
    ++line_number;
    if (line.view().starts_with(kRefusalMark)) {
      if (expected) {
        std::fprintf(stderr, "line %u: a refusal mark before no request\n", mark_line);
        ++tally.script_faults;
      }
      expected = refusal_code(line.view());
      mark_line = line_number;
      if (!expected) {
        std::fprintf(stderr, "line %u: a refusal mark needs one error code\n", line_number);
        ++tally.script_faults;
      }
      continue;
    }
    if (line.empty() || line[0] == '#') continue;
    std::printf("> %s\n", line.c_str());
    ++tally.requests;
    SecureString request;
    if (substitute(line.view(), request)) {
      JsonValue reply = send(request);
      judge(reply, expected, tally);
      remember(std::move(reply));
    } else {
      std::printf("< (a reference names no earlier reply member)\n");
      std::printf("  UNEXPECTED: the request was not sent\n");
      ++tally.unexpected;
    }
    expected.reset();
  }
  if (expected) {
    std::fprintf(stderr, "line %u: a refusal mark before no request\n", mark_line);
    ++tally.script_faults;
  }

  std::printf("%u request%s: %u result%s, %u refused as expected", tally.requests, plural(tally.requests),
              tally.results, plural(tally.results), tally.expected_refusals);
  if (tally.unexpected > 0) std::printf(", %u unexpected", tally.unexpected);
  std::printf("\n");
  return tally.unexpected == 0 && tally.script_faults == 0 ? 0 : 1;
}
