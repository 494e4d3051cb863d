#pragma once
// Compact JSON writers (no whitespace anywhere).
//
// Strings: only '"', '\\' and bytes below 0x20 are escaped: \b \t \n \f \r for
// 0x08 0x09 0x0A 0x0C 0x0D, \u00xx (lower-case hex) for the other control
// bytes; '/', 0x7F and non-ASCII bytes are copied as they are. The writers do
// not check UTF-8: what they are given is written byte for byte.
// Integers: plain decimal. Floats: the shortest text that reads back to the
// same double and still reads back as a float ("1.0", "-0.0", "1e+300",
// "0.1", "1.5e-07"). inf and NaN have no JSON text; no reader yields them, and
// a value computed into one is written as null so the text stays JSON.
//
// A WrittenJson value is copied as it stands.
//
// Output goes to a SecureString, so every growth of the buffer is wiped.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "support/json/json_value.hpp"
#include "support/secure_memory.hpp"

namespace tolvane {

// Appends `text` as a JSON string (quotes included).
void append_json_string(SecureString& out, std::string_view text);
// Appends the shortest float text of `value` (see above).
void append_json_float(SecureString& out, double value);
void append_json_unsigned(SecureString& out, std::uint64_t value);
void append_json_negative(SecureString& out, std::int64_t value);

// What a written text costs when it is in turn carried as the body of another
// JSON string (a JSON text sent as a string value): the length of
// append_json_string's text for `text`, quotes included, once escaped again
// by the same rules; and the length of append_json_unsigned's digits, which
// no escape changes. Counted without writing.
std::size_t json_string_embedded_size(std::string_view text);
std::size_t json_unsigned_size(std::uint64_t value);

// The sorted writer: objects come out in ascending unsigned-byte order of their
// names (the order JsonObject holds), arrays in their order. Appends to `out`.
// Never recurses, so any depth a JsonValue can hold is written.
void write_json(const JsonValue& value, SecureString& out);
// The compact text of `value`.
SecureString to_json_text(const JsonValue& value);

// The streaming writer of typed records: members come out in the order the
// caller writes them. Commas and colons are placed by the writer.
//
//   JsonWriter w(out);
//   w.begin_object();
//   w.key("version"); w.unsigned_integer(1);
//   w.key("items"); w.begin_array(); w.value(item); w.end_array();
//   w.end_object();
//   assert(w.complete());
class JsonWriter {
 public:
  explicit JsonWriter(SecureString& out) noexcept : out_(out) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);
  void string(std::string_view text);
  void unsigned_integer(std::uint64_t value);
  void negative_integer(std::int64_t value);  // any signed value is written as is
  void floating(double value);
  void boolean(bool value);
  void null();
  // A whole JsonValue, by the sorted writer.
  void value(const JsonValue& value);

  // True when one whole value was written: every container closed, every key
  // followed by its value, nothing out of place. Misuse never corrupts memory;
  // it only makes the text invalid and this false.
  bool complete() const noexcept { return open_.empty() && top_written_ && !misused_; }

 private:
  void before_value();
  SecureString& out_;
  std::vector<bool> open_;  // one entry per open container: true for an object
  bool need_comma_ = false;
  bool after_key_ = false;
  bool top_written_ = false;
  bool misused_ = false;
};

}  // namespace tolvane
