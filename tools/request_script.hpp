#pragma once
// A request script: requests for the library, one a line, with what each is to
// get. The example host sends such a script, and the operations reference runs
// the example blocks of docs/operations.md as one.
//
//   > REQUEST          a request ("> " and one JSON request on the line); a line
//                      that none of the forms below fits is a request as well
//   < REPLY            the reply the request on the line before gets, as shown
//   # refused: CODE    the next request is refused with the error code CODE
//                      (lower-case letters and underscores)
//   # anything else    a comment
//   (a blank line)
//
// A request may name a member of an earlier reply as ${requestId.path}: the
// requestId runs to the first dot, the path names members separated by dots,
// and a segment of digits indexes an array (${list-1.result.items.0.id}). The
// reference is replaced by that member's JSON text before the request is sent.
//
// Requests carry passwords: the script's text stays in wiping storage, and the
// read script only points into it.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <istream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json/json_value.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::tools {

// One line of a script's text, numbered as its file numbers it (from 1).
struct ScriptLine {
  std::size_t number = 0;
  std::string_view text;
};

// The whole text of a stream, or of a file (nothing, said on standard error,
// when it cannot be read or is a directory). Scripts carry passwords, so they are read into
// wiping storage.
SecureString read_text(std::istream& in);
std::optional<SecureString> read_text_file(const std::filesystem::path& path);

// The lines of `text` split at line feeds (the line feed not kept; a last
// line without one still counts), numbered from 1.
std::vector<ScriptLine> split_script_lines(std::string_view text);

struct ScriptRequest {
  std::size_t line = 0;
  std::string_view text;                  // as written, references not yet resolved
  std::optional<std::string> refusal;     // the code of the refusal mark before it
  std::optional<std::string_view> shown;  // the shown reply on the line after it
};

// A line the script cannot hold where it stands.
struct ScriptFault {
  std::size_t line = 0;
  std::string message;
};

struct RequestScript {
  std::vector<ScriptRequest> requests;
  std::vector<ScriptFault> faults;  // in the order of the lines
};

// Reads the script's lines (they may skip numbers: the lines of several
// blocks of a page). A malformed refusal mark, a mark before no request and a
// shown reply that does not stand right after a request are faults; the rest
// of the script is read all the same.
RequestScript read_request_script(const std::vector<ScriptLine>& lines);

// The requestId a request's text gives, read with each ${...} reference taken
// as null: its `requestId` member, or the second element of its array form.
// Nothing when the text is not JSON or gives no string there.
std::optional<std::string> written_request_id(std::string_view request);

// The error code of a refusal, or nothing for any other reply.
std::optional<std::string> refusal_code(const JsonValue& reply);

// What a reply got, against what the script expects of it: `expected` is the
// code of its refusal mark, or nothing when it is to get a result.
enum class ReplyOutcome {
  result,            // a result, as expected
  expected_refusal,  // refused with the marked code
  other_refusal,     // refused with another code than the marked one
  unmarked_refusal,  // refused, where a result was expected
  unrefused,         // a result, where a refusal was marked
  neither,           // neither a result nor a refusal
};
ReplyOutcome judge_reply(const JsonValue& reply, const std::optional<std::string>& expected);

// Replies by their requestId, for the references of later requests.
class ReplyBook {
 public:
  // Keeps `reply` under its requestId; a reply without one is not kept.
  void remember(JsonValue reply);
  // Appends `request` to `out` with every ${...} reference replaced; false
  // when a reference names no member of an earlier reply.
  bool resolve(std::string_view request, SecureString& out) const;

 private:
  const JsonValue* find(std::string_view reference) const;

  std::map<std::string, JsonValue, std::less<>> replies_;
};

}  // namespace tolvane::tools
