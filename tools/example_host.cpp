// Stands in for the host application: sends each request of a request script
// (a file, or standard input) through the library and prints each reply.
//
//   tolvane_example_host [requests.jsonl]
//
// The script's form is that of tools/request_script.hpp: a request on a line
// of its own (bare, or after "> "), `# refused: CODE` marks, other comments,
// blank lines, and ${requestId.path} references to members of earlier
// replies. Shown replies ("< " lines) are read and not compared. Each request
// is printed as written, then its reply.
//
// After each reply a refusal is marked as expected or not, and after the last
// one a line counts the requests, their results and the expected refusals.
// The exit status is 0 when every request got what the script says, 1 when
// one did not (or a mark is malformed or stands before no request), 2 when the
// script cannot be read.
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "platform/tolvane_platform.h"
#include "support/json/json_reader.hpp"
#include "tools/request_script.hpp"
#include "tools/send_request.hpp"

namespace {

using tolvane::JsonValue;
using tolvane::SecureString;
using namespace tolvane::tools;

// What the requests got, against what the script expects of them.
struct Tally {
  unsigned requests = 0;
  unsigned results = 0;
  unsigned expected_refusals = 0;
  unsigned unexpected = 0;
};

// Sends the request, prints the reply and hands it back read (null when there
// is none or it is not JSON).
JsonValue send_and_print(const SecureString& request) {
  const std::optional<SecureString> text = send_request(request.view());
  const std::string_view printed = text ? text->view() : std::string_view("(no reply)");
  std::printf("< %.*s\n", static_cast<int>(printed.size()), printed.data());
  JsonValue reply;
  if (text) {
    if (auto parsed = tolvane::parse_json_value(text->view())) reply = std::move(*parsed);
  }
  return reply;
}

// Prints the mark of one reply and counts it; `expected` is the code the
// script expects, or nothing when it expects a result.
void judge(const JsonValue& reply, const std::optional<std::string>& expected, Tally& tally) {
  const std::string refused = refusal_code(reply).value_or("");
  switch (judge_reply(reply, expected)) {
    case ReplyOutcome::result: ++tally.results; return;
    case ReplyOutcome::expected_refusal:
      std::printf("  refused as expected: %s\n", refused.c_str());
      ++tally.expected_refusals;
      return;
    case ReplyOutcome::other_refusal:
      std::printf("  UNEXPECTED refusal: %s (expected %s)\n", refused.c_str(), expected->c_str());
      break;
    case ReplyOutcome::unmarked_refusal: std::printf("  UNEXPECTED refusal: %s\n", refused.c_str()); break;
    case ReplyOutcome::unrefused: std::printf("  UNEXPECTED result (expected refusal: %s)\n", expected->c_str()); break;
    case ReplyOutcome::neither: std::printf("  UNEXPECTED: neither a result nor a refusal\n"); break;
  }
  ++tally.unexpected;
}

const char* plural(unsigned count) { return count == 1 ? "" : "s"; }

}  // namespace

int main(int argc, char** argv) {
  // The script carries the example's passwords: read into wiping storage.
  const std::optional<SecureString> text = argc > 1 ? read_text_file(argv[1]) : read_text(std::cin);
  if (!text) return 2;
  const RequestScript script = read_request_script(split_script_lines(text->view()));
  for (const ScriptFault& fault : script.faults) {
    std::fprintf(stderr, "line %zu: %s\n", fault.line, fault.message.c_str());
  }

  std::printf("protocol version %u\n", tolvane_native_protocol_version());
  Tally tally;
  ReplyBook replies;
  for (const ScriptRequest& entry : script.requests) {
    std::printf("> %.*s\n", static_cast<int>(entry.text.size()), entry.text.data());
    ++tally.requests;
    SecureString request;
    if (replies.resolve(entry.text, request)) {
      JsonValue reply = send_and_print(request);
      judge(reply, entry.refusal, tally);
      replies.remember(std::move(reply));
    } else {
      std::printf("< (a reference names no earlier reply member)\n");
      std::printf("  UNEXPECTED: the request was not sent\n");
      ++tally.unexpected;
    }
  }

  std::printf("%u request%s: %u result%s, %u refused as expected", tally.requests, plural(tally.requests),
              tally.results, plural(tally.results), tally.expected_refusals);
  if (tally.unexpected > 0) std::printf(", %u unexpected", tally.unexpected);
  std::printf("\n");
  return tally.unexpected == 0 && script.faults.empty() ? 0 : 1;
}
