#pragma once
// Strict JSON text readers (RFC 8259 over UTF-8).
//
// Every reader refuses: invalid UTF-8, raw control bytes in strings, escapes
// of lone surrogates, a byte-order mark, an empty text, comments, trailing
// commas, whitespace other than SP/HT/LF/CR, and any byte after the one value.
// Numbers get the kind their text gives them (see JsonValue); a number that
// overflows a double is refused, so no reader ever yields inf or NaN.
//
// Depth: at most kJsonMaxDepth arrays and objects open at once, the outermost
// counted; one more is refused. A member skipped by read_json_record() has no
// budget (its syntax is still checked, without recursion, however deep).
//
// Readers never throw; their errors are for logs and tests, never for replies.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "support/json/json_value.hpp"
#include "support/result.hpp"

namespace tolvane {

inline constexpr std::size_t kJsonMaxDepth = 127;

enum class JsonReadError : std::uint8_t {
  Empty,             // nothing but whitespace
  Syntax,            // not JSON (comments, trailing commas, BOM, bad escapes, ...)
  InvalidUtf8,       // a string holds bytes that are not UTF-8
  ControlCharacter,  // a raw byte below 0x20 inside a string
  LoneSurrogate,     // a \uD800-\uDFFF escape without its partner
  TrailingData,      // a byte other than whitespace after the value
  TooDeep,           // more than kJsonMaxDepth arrays/objects open at once
  NumberOutOfRange,  // a number beyond the range of a double (1e400)
  RepeatedName,      // a record member given twice
  UnknownName,       // a record member of a name the record does not know
  WrongShape,        // the value is not the record's object or array form
  WrongKind,         // a member's value is of a kind the record refuses
  MissingMember,     // a required member is absent
  TooLarge,          // a text beyond what the reader accepts (size_t limits)
  OutOfMemory,
};

// A short English name of the error ("syntax", "too deep", ...), for logs.
std::string_view json_read_error_name(JsonReadError error) noexcept;

// Parses one JSON value. An object that repeats a name keeps the last value.
// At most `max_depth` arrays and objects may be open at once (the outermost
// counted), for a reader of outside text that allows more than a stored one.
Result<JsonValue, JsonReadError> parse_json_value(std::string_view text, std::size_t max_depth = kJsonMaxDepth);

// ---------------------------------------------------------------------------
// Typed records read straight from text.
//
// read_json_record() parses `text` once and hands the outermost value to a
// visitor: for the object form each member name in text order, and the value
// of each member the visitor asks to read; for the array form each element.
// Values handed over are complete JsonValues (objects inside them keep the
// last of repeated names) read within the depth budget, the record's own
// object or array counted as level 1. A member the visitor skips is checked
// for syntax only, with no depth budget and no recursion.
//
// The visitor decides about repeated and unknown names; returning an error
// from any callback stops the reading with that error. Example (a record with
// two members, unknown names refused):
//
//   struct Reader final : JsonRecordVisitor {
//     std::optional<JsonValue> a, b; std::optional<JsonValue>* next = nullptr;
//     Status<JsonReadError> on_begin(JsonRecordForm) override { return ok_value; }
//     Result<JsonMemberAction, JsonReadError> on_member(std::string_view n) override {
//       next = n == "a" ? &a : n == "b" ? &b : nullptr;
//       if (!next) return fail(JsonReadError::UnknownName);
//       if (next->has_value()) return fail(JsonReadError::RepeatedName);
//       return JsonMemberAction::Read;
//     }
//     Status<JsonReadError> on_value(JsonValue v) override { next->emplace(std::move(v)); return ok_value; }
//     Status<JsonReadError> on_end() override { return ok_value; }
//   };

enum class JsonRecordForm : std::uint8_t { Object, Array };
enum class JsonMemberAction : std::uint8_t { Read, Skip };

class JsonRecordVisitor {
 public:
  virtual ~JsonRecordVisitor() = default;
  // The outermost value opened as an object or an array. Any other value is
  // refused with WrongShape before the visitor is called.
  virtual Status<JsonReadError> on_begin(JsonRecordForm form) = 0;
  // Object form: the next member's name, unescaped. Read: its value comes to
  // on_value(); Skip: it is checked and dropped.
  virtual Result<JsonMemberAction, JsonReadError> on_member(std::string_view name) = 0;
  // The value of a member the visitor chose to read, or the next element of
  // the array form. The visitor owns it from here.
  virtual Status<JsonReadError> on_value(JsonValue value) = 0;
  // The outermost value closed (called before the trailing bytes are checked).
  virtual Status<JsonReadError> on_end() = 0;
};

// Reads one record from the whole of `text` (whitespace around it allowed).
Status<JsonReadError> read_json_record(std::string_view text, JsonRecordVisitor& visitor);

}  // namespace tolvane
