/*
 * Turns script text into numbered lines, then into requests with their expected refusals and shown
 * replies, and judges the replies they get. A caller splits the text first, since parsing takes
 * the lines and not the raw text. ReplyBook holds earlier replies, so a reply must be remembered
 * before a later request that refers to it is resolved. Resolving a request and reading its
 * written id share one scanner for ${...} and differ only in what they put in place of a
 * reference. Lines, requests and shown replies are views, so the script's text must outlive them.
 */
#include "tools/request_script.hpp"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>
#include <system_error>
#include <utility>

#include "support/json/json_reader.hpp"
#include "support/json/json_writer.hpp"

namespace tolvane::tools {

namespace {

constexpr std::string_view kRefusalMark = "# refused:";
constexpr std::string_view kRequestPrefix = "> ";
constexpr std::string_view kReplyPrefix = "< ";

// The code of a refusal mark line; nothing when the code is empty or holds
// anything but lower-case letters and underscores.
std::optional<std::string> mark_code(std::string_view line) {
  std::string_view code = line.substr(kRefusalMark.size());
  // With no character but spaces left, find_first_not_of gives npos; min turns that into the full
  // size, so the code becomes empty and is rejected below.
  code.remove_prefix(std::min(code.find_first_not_of(' '), code.size()));
  if (code.empty() || code.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") != std::string_view::npos) {
    return std::nullopt;
  }
  return std::string(code);
}

// The array element a path segment of digits names, or nullptr.
const JsonValue* element(const JsonArray& array, std::string_view segment) {
  // Nine digits at most keep the index at or below 999999999, so the sum below cannot overflow
  // even a 32-bit size_t.
  if (segment.empty() || segment.size() > 9 || segment.find_first_not_of("0123456789") != std::string_view::npos) {
    return nullptr;
  }
  std::size_t index = 0;
  // For "12" the index goes 0, 1, 12.
  for (const char digit : segment) index = index * 10 + static_cast<std::size_t>(digit - '0');
  return index < array.size() ? &array[index] : nullptr;
}

// Appends `request` to `out` with each ${...} reference replaced by what
// `replace` appends for the text between the braces; false as soon as
// `replace` finds nothing to put there. A "${" without its "}" stays as it is.
template <class Replace>
bool replace_references(std::string_view request, SecureString& out, Replace replace) {
  while (true) {
    const std::size_t open = request.find("${");
    // In "a${x}b" open is 1 and close is 4, so the reference is the one character at 3 and the
    // scan goes on at "b". Without a "${", close takes npos from open and the loop ends.
    const std::size_t close = open == std::string_view::npos ? open : request.find('}', open);
    if (close == std::string_view::npos) break;
    out.append(request.substr(0, open));
    // On failure `out` keeps what was appended so far, so a caller must not use it as a request.
    // Replacements go to `out` alone and are not scanned for references again.
    if (!replace(request.substr(open + 2, close - open - 2), out)) return false;
    request.remove_prefix(close + 1);
  }
  out.append(request);
  return true;
}

}  // namespace

SecureString read_text(std::istream& in) {
  return SecureString(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::optional<SecureString> read_text_file(const std::filesystem::path& path) {
  // A directory opens as a stream whose first read throws; it is said so
  // before that.
  std::error_code error;
  // The error_code overload does not throw. A path that does not exist gives false here and is
  // reported when the open fails.
  if (std::filesystem::is_directory(path, error)) {
    std::cerr << path.string() << ": a directory, not a file\n";
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  SecureString text;
  if (in) text = read_text(in);
  if (!in.is_open() || in.bad()) {
    std::cerr << path.string() << ": cannot be read\n";
    return std::nullopt;
  }
  return text;
}

std::vector<ScriptLine> split_script_lines(std::string_view text) {
  std::vector<ScriptLine> lines;
  std::size_t number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // Without a line feed, end is npos and substr takes the whole rest. "a\n\nb" gives three
    // lines, the second empty; "a\n" gives one; empty text gives none.
    lines.push_back({++number, text.substr(0, end)});
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

RequestScript read_request_script(const std::vector<ScriptLine>& lines) {
  RequestScript script;
  std::optional<std::string> mark;
  std::size_t mark_line = 0;
  // The request on the line just read, which a shown reply may follow.
  ScriptRequest* last = nullptr;
  std::size_t last_line = 0;
  const auto mark_before_no_request = [&] { script.faults.push_back({mark_line, "a refusal mark before no request"}); };
  for (const ScriptLine& line : lines) {
    ScriptRequest* const before = line.number == last_line + 1 ? last : nullptr;
    // Cleared on every line, so a comment or blank line between request and reply breaks the link.
    // It also means no pointer into script.requests is used after a later emplace_back may have
    // moved the elements.
    last = nullptr;
    last_line = line.number;
    const std::string_view text = line.text;
    if (text.starts_with(kRefusalMark)) {
      if (mark) mark_before_no_request();
      // A malformed mark leaves `mark` empty, so the next request expects a result and the mark is
      // not reported a second time as standing before no request.
      mark = mark_code(text);
      mark_line = line.number;
      if (!mark) script.faults.push_back({line.number, "a refusal mark needs one error code"});
    } else if (text.starts_with(kReplyPrefix)) {
      // A second reply line in a row is a fault too, because the line before it is then a reply
      // and `before` is null.
      if (before == nullptr || before->shown) {
        script.faults.push_back({line.number, "a shown reply that stands right after no request"});
      } else {
        before->shown = text.substr(kReplyPrefix.size());
      }
    } else if (!text.empty() && text[0] != '#') {
      ScriptRequest& request = script.requests.emplace_back();
      request.line = line.number;
      request.text = text.starts_with(kRequestPrefix) ? text.substr(kRequestPrefix.size()) : text;
      // The exchange empties `mark`, so one mark applies to one request. Blank lines and comments
      // in between do not use it up.
      request.refusal = std::exchange(mark, std::nullopt);
      last = &request;
    }
  }
  if (mark) mark_before_no_request();
  return script;
}

std::optional<std::string> written_request_id(std::string_view request) {
  SecureString text;
  // null keeps the text valid JSON where a reference stands as a whole value; no earlier reply is
  // needed. The callback never fails, so the result can be ignored.
  replace_references(request, text, [](std::string_view, SecureString& out) {
    out.append("null");
    return true;
  });
  const auto value = parse_json_value(text.view());
  if (!value) return std::nullopt;
  const JsonArray* array = value->as_array();
  // An array of fewer than two elements has no id and is not searched by member name.
  const JsonValue* id = array != nullptr ? (array->size() > 1 ? &(*array)[1] : nullptr) : value->find("requestId");
  if (id == nullptr || id->as_string() == nullptr) return std::nullopt;
  return std::string(id->as_string()->view());
}

std::optional<std::string> refusal_code(const JsonValue& reply) {
  const JsonValue* error = reply.find("error");
  const JsonValue* code = error != nullptr ? error->find("code") : nullptr;
  if (code == nullptr || code->as_string() == nullptr) return std::nullopt;
  return std::string(code->as_string()->view());
}

ReplyOutcome judge_reply(const JsonValue& reply, const std::optional<std::string>& expected) {
  // The refusal is looked for first, so a reply with both an error code and a result counts as
  // refused. An error without a string code is no refusal here and falls through to the check for
  // a result.
  if (const std::optional<std::string> refused = refusal_code(reply)) {
    if (!expected) return ReplyOutcome::unmarked_refusal;
    return *expected == *refused ? ReplyOutcome::expected_refusal : ReplyOutcome::other_refusal;
  }
  if (reply.find("result") == nullptr) return ReplyOutcome::neither;
  return expected ? ReplyOutcome::unrefused : ReplyOutcome::result;
}

void ReplyBook::remember(JsonValue reply) {
  const JsonValue* id = reply.find("requestId");
  if (id == nullptr || id->as_string() == nullptr || id->as_string()->empty()) return;
  // The key is built as its own string before the map moves from `reply`, which `id` points into.
  // A later reply with the same id replaces the earlier one.
  replies_.insert_or_assign(std::string(id->as_string()->view()), std::move(reply));
}

const JsonValue* ReplyBook::find(std::string_view reference) const {
  const std::size_t dot = reference.find('.');
  const auto reply = replies_.find(reference.substr(0, dot));
  if (reply == replies_.end()) return nullptr;
  const JsonValue* value = &reply->second;
  // For "list-1.result.items.0.id" the dot is at 6, the reply is "list-1" and the path
  // "result.items.0.id". A reference without a dot names the whole reply.
  std::string_view path = dot == std::string_view::npos ? std::string_view() : reference.substr(dot + 1);
  while (!path.empty() && value != nullptr) {
    const std::size_t next = path.find('.');
    const std::string_view segment = path.substr(0, next);
    const JsonArray* array = value->as_array();
    // The value's kind decides, not the segment's look: digits index an array, but are a member
    // name anywhere else. A miss gives nullptr, which ends the loop and is returned.
    value = array != nullptr ? element(*array, segment) : value->find(segment);
    path = next == std::string_view::npos ? std::string_view() : path.substr(next + 1);
  }
  return value;
}

bool ReplyBook::resolve(std::string_view request, SecureString& out) const {
  return replace_references(request, out, [this](std::string_view reference, SecureString& text) {
    const JsonValue* value = find(reference);
    // Strings are written as JSON with their quotes, so a reference stands where a whole value
    // would, not inside a quoted string.
    if (value != nullptr) write_json(*value, text);
    return value != nullptr;
  });
}

}  // namespace tolvane::tools
