// The examples of the operations reference, docs/operations.md: its ```jsonl
// blocks are request scripts (tools/request_script.hpp), "> " and a request,
// then "< " and the reply it gets, with `# refused: CODE` before a request that
// is to be refused. They run top to bottom as one script through the library.
// A shown reply equals the actual one as a JSON value, except that a string
// whose whole text is "…" (U+2026) stands for any value.
#include "tools/operations_examples.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tolvane_platform.h"
#include "support/json/json_reader.hpp"
#include "support/json/json_value.hpp"
#include "support/secure_memory.hpp"
#include "tools/request_script.hpp"

namespace tolvane::tools {

namespace {

constexpr std::string_view kAnyValue = "\u2026";

// Where `shown` and `actual` first differ, as a path of members and indexes
// ("" for the whole reply), or nothing when they match.
std::optional<std::string> first_difference(const JsonValue& shown, const JsonValue& actual, const std::string& at) {
  if (const SecureString* text = shown.as_string(); text != nullptr && text->view() == kAnyValue) return std::nullopt;
  const std::string path = at.empty() ? at : at + ".";
  if (const JsonObject* object = shown.as_object()) {
    const JsonObject* other = actual.as_object();
    if (other == nullptr) return at;
    for (const auto& [name, value] : *object) {
      const JsonValue* member = other->find(name.view());
      if (member == nullptr) return path + std::string(name.view());
      if (auto difference = first_difference(value, *member, path + std::string(name.view()))) return difference;
    }
    for (const JsonObject::Member& member : *other) {
      if (!object->contains(member.first.view())) return path + std::string(member.first.view());
    }
    return std::nullopt;
  }
  if (const JsonArray* array = shown.as_array()) {
    const JsonArray* other = actual.as_array();
    if (other == nullptr || other->size() != array->size()) return at;
    for (std::size_t i = 0; i < array->size(); ++i) {
      if (auto difference = first_difference((*array)[i], (*other)[i], path + std::to_string(i))) return difference;
    }
    return std::nullopt;
  }
  if (shown == actual) return std::nullopt;
  return at;
}

// The page's lines inside ```jsonl fences, or nothing when a fence is left open.
std::optional<std::vector<ScriptLine>> example_lines(const std::vector<ScriptLine>& lines) {
  std::vector<ScriptLine> inside;
  std::optional<std::size_t> open;
  for (const ScriptLine& line : lines) {
    if (!open && line.text == "```jsonl") {
      open = line.number;
    } else if (open && line.text == "```") {
      open.reset();
    } else if (open) {
      inside.push_back(line);
    }
  }
  if (open) {
    std::cerr << "line " << *open << ": a jsonl block without its closing fence\n";
    return std::nullopt;
  }
  return inside;
}

// How many operations' sections hold a jsonl block; names those that do not.
std::size_t sections_with_examples(const std::vector<ScriptLine>& lines, std::span<const std::string> operations,
                                   std::vector<std::string>& without) {
  std::size_t with = 0;
  for (const std::string& name : operations) {
    const std::string own = "## `" + name + "`";
    auto line = std::find_if(lines.begin(), lines.end(), [&](const ScriptLine& l) { return l.text == own; });
    bool found = false;
    bool fenced = false;  // a "# " line inside a fence is a comment, not a heading
    if (line != lines.end()) {
      for (++line; line != lines.end(); ++line) {
        if (!fenced && (line->text.starts_with("# ") || line->text.starts_with("## "))) break;
        if (line->text.starts_with("```")) fenced = !fenced;
        found = found || line->text == "```jsonl";
      }
    }
    if (found) {
      ++with;
    } else {
      without.push_back(name);
    }
  }
  return with;
}

// Sends one request through the library; its reply's text.
SecureString send(const SecureString& request) {
  char* reply =
      tolvane_native_request_json(reinterpret_cast<const std::uint8_t*>(request.view().data()), request.size());
  SecureString text(reply != nullptr ? std::string_view(reply) : std::string_view());
  tolvane_native_string_free(reply);
  return text;
}

}  // namespace

int run_operation_examples(const std::filesystem::path& path, std::span<const std::string> operations) {
  const std::optional<SecureString> text = read_text_file(path);
  if (!text) return 1;
  const std::vector<ScriptLine> lines = split_script_lines(text->view());
  const std::optional<std::vector<ScriptLine>> inside = example_lines(lines);
  if (!inside) return 1;
  const RequestScript script = read_request_script(*inside);

  // What can be seen without sending anything.
  bool sound = script.faults.empty();
  for (const ScriptFault& fault : script.faults) std::cerr << "line " << fault.line << ": " << fault.message << "\n";
  for (const ScriptRequest& request : script.requests) {
    if (!request.shown) {
      std::cerr << "line " << request.line << ": a request without its shown reply on the next line\n";
      sound = false;
    }
  }
  std::vector<std::string> without;
  const std::size_t sections = sections_with_examples(lines, operations, without);
  for (const std::string& name : without) std::cerr << name << ": its section holds no jsonl example block\n";
  if (!sound || !without.empty()) return 1;

  ReplyBook replies;
  for (const ScriptRequest& request : script.requests) {
    SecureString sent;
    if (!replies.resolve(request.text, sent)) {
      std::cerr << "line " << request.line
                << ": a reference names no member of an earlier reply\n  request: " << request.text << "\n";
      return 1;
    }
    const SecureString reply_text = send(sent);
    auto reply = parse_json_value(reply_text.view());
    if (!reply) {
      std::cerr << "line " << request.line << ": the reply is not JSON: " << reply_text.view() << "\n";
      return 1;
    }
    const JsonValue* id = reply->find("requestId");
    const std::string name =
        id != nullptr && id->as_string() != nullptr ? std::string(id->as_string()->view()) : "(no requestId)";
    const std::string code = refusal_code(*reply).value_or("");
    const std::string marked = request.refusal.value_or("");
    std::string fault;
    switch (judge_reply(*reply, request.refusal)) {
      case ReplyOutcome::other_refusal:
        fault = "refused with " + code + ", where the page marks it refused with " + marked;
        break;
      case ReplyOutcome::unmarked_refusal:
        fault = "refused with " + code + ", where the page shows no refusal mark";
        break;
      case ReplyOutcome::unrefused: fault = "got a result, where the page marks it refused with " + marked; break;
      case ReplyOutcome::neither: fault = "got neither a result nor a refusal"; break;
      case ReplyOutcome::result:
      case ReplyOutcome::expected_refusal: break;
    }
    if (fault.empty()) {
      if (const auto shown = parse_json_value(*request.shown); !shown) {
        fault = "the shown reply is not JSON";
      } else if (const auto at = first_difference(*shown, *reply, "")) {
        fault = "the reply differs from the one shown" + (at->empty() ? std::string() : " at " + *at);
      }
    }
    if (!fault.empty()) {
      std::cerr << "line " << request.line << ": " << name << ": " << fault << "\n  shown:  " << *request.shown
                << "\n  actual: " << reply_text.view() << "\n";
      return 1;
    }
    replies.remember(std::move(*reply));
  }
  std::cout << script.requests.size() << " example requests in " << sections << " sections: all replies as shown\n";
  return 0;
}

}  // namespace tolvane::tools
