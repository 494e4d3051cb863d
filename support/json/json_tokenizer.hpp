#pragma once
// Internal to the JSON layer: the glue between Boost.JSON's basic_parser (the
// tokenizer) and the project's handlers. Not for use outside support/json/.
//
// Boost checks the grammar, UTF-8, control bytes and surrogate escapes. Two
// things it does not do the way this layer needs, and which are done here:
//  - number values: Boost's own decimal-to-double conversion is not always
//    correctly rounded (1.5e-7 comes out one ulp low), so every float is
//    re-read from its text with std::from_chars, and the integer/float kind
//    is decided from the text (-0 is a float);
//  - overflow: Boost turns 1e400 into inf; it is refused here.

#include <boost/json/basic_parser_impl.hpp>
#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "support/json/json_reader.hpp"
#include "support/result.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::json_detail {

namespace bj = boost::json;

// A number as this layer holds it.
struct Number {
  JsonValue::Kind kind = JsonValue::Kind::Unsigned;
  std::uint64_t unsigned_value = 0;
  std::int64_t negative_value = 0;
  double float_value = 0;

  JsonValue to_value() const noexcept {
    switch (kind) {
      case JsonValue::Kind::Negative: return JsonValue::integer(negative_value);
      case JsonValue::Kind::Float: return JsonValue(float_value);
      default: return JsonValue(unsigned_value);
    }
  }
};

// Collects the pieces of one number's text (Boost hands a number over in
// parts only when its text is cut by the end of a buffer) and decides the
// number from the tokenizer's callbacks.
class NumberReader {
 public:
  void part(std::string_view piece) { text_.append(piece); }
  // The final callbacks of Boost; false with `error` set refuses the number.
  bool from_int64(std::int64_t value, std::string_view last_piece, Number& out, JsonReadError& error);
  bool from_uint64(std::uint64_t value, Number& out) noexcept;
  bool from_double(double tokenizer_value, std::string_view last_piece, Number& out, JsonReadError& error);

 private:
  std::string_view full_text(std::string_view last_piece);
  SecureString text_;
};

// Reads a float from JSON number text, correctly rounded. Underflow gives a
// signed zero; overflow (the text's value beyond the largest double) is
// refused. `tokenizer_value` tells the two apart when std::from_chars
// reports either.
bool read_float_text(std::string_view text, double tokenizer_value, double& out) noexcept;

// Boost's error mapped onto the layer's; `at` is the text from the byte where
// the tokenizer stopped.
JsonReadError map_tokenizer_error(const bj::error_code& ec, std::string_view at) noexcept;

// Options every parser of the layer uses: strict RFC 8259.
inline bj::parse_options strict_options(std::size_t max_depth) noexcept {
  bj::parse_options options;
  options.max_depth = max_depth;
  options.allow_comments = false;
  options.allow_trailing_commas = false;
  options.allow_invalid_utf8 = false;
  return options;
}

inline bool is_json_whitespace(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline std::size_t skip_whitespace(std::string_view text, std::size_t pos) noexcept {
  while (pos < text.size() && is_json_whitespace(text[pos])) ++pos;
  return pos;
}

// Boost unescapes strings that hold escapes through a buffer on its own stack
// frames, out of our reach. A StackScrub lives in the frame that runs the
// parse; handlers report every string piece to it, and when one came from
// that buffer (it lies outside the input), the stack below the scrub's frame
// is overwritten down to the deepest handler call seen, plus a margin for
// Boost's buffer. A parse that fails may stop inside a string with that
// buffer filled and no handler called for it, so a failed parse is scrubbed
// too, down to the deepest container the handlers saw opened.
class StackScrub {
 public:
  explicit StackScrub(std::string_view input) noexcept;
  ~StackScrub();
  StackScrub(const StackScrub&) = delete;
  StackScrub& operator=(const StackScrub&) = delete;

  void note(bj::string_view piece) noexcept {
    const auto at = reinterpret_cast<std::uintptr_t>(piece.data());
    if (at - input_begin_ >= input_size_ && !piece.empty()) note_outside();
  }
  // Called by handlers when an array or object opens.
  void note_container() noexcept;
  // The reading failed: scrub whatever was read.
  void note_failure() noexcept { failed_ = true; }

 private:
  void note_outside() noexcept;
  std::uintptr_t input_begin_;
  std::uintptr_t input_size_;
  std::uintptr_t top_;
  std::uintptr_t lowest_;   // deepest handler call that got a piece from Boost's buffer
  std::uintptr_t deepest_;  // deepest container opening seen
  bool failed_ = false;
};

// A Boost parser whose own bytes are zeroed when it goes. Boost keeps pieces
// of the last string it read inside the parser object (the code units of the
// last \u escape, the last multi-byte character after an escape); the object
// may sit in the frame that holds the StackScrub, which that scrub does not
// reach.
template <class Handler>
class WipedParser {
 public:
  using Parser = bj::basic_parser<Handler>;
  template <class... Args>
  explicit WipedParser(Args&&... args) : parser_(new (storage_) Parser(std::forward<Args>(args)...)) {}
  ~WipedParser() {
    parser_->~Parser();
    secure_wipe(storage_, sizeof storage_);
  }
  WipedParser(const WipedParser&) = delete;
  WipedParser& operator=(const WipedParser&) = delete;

  Parser& operator*() noexcept { return *parser_; }
  Parser* operator->() noexcept { return parser_; }

 private:
  alignas(Parser) unsigned char storage_[sizeof(Parser)];
  Parser* parser_;
};

// The common error bookkeeping of the handlers.
struct HandlerError {
  bool set = false;
  JsonReadError error = JsonReadError::Syntax;
  bool fail(JsonReadError e, bj::error_code& ec) noexcept {
    if (!set) {
      set = true;
      error = e;
    }
    ec = bj::error::exception;
    return false;
  }
};

// Runs `parser` over the whole of `text` as one value (trailing whitespace
// allowed, nothing else). `consumed` is set to the bytes the value took (with
// the whitespace Boost skipped after it). The handler reports its own errors
// through `handler_error`. Exceptions of allocation become OutOfMemory.
template <class Handler>
Status<JsonReadError> run_parser(bj::basic_parser<Handler>& parser, const HandlerError& handler_error,
                                 std::string_view text, std::size_t& consumed) {
  bj::error_code ec;
  try {
    consumed = parser.write_some(false, text.data(), text.size(), ec);
  } catch (const std::bad_alloc&) {
    return fail(JsonReadError::OutOfMemory);
  } catch (const std::length_error&) {
    return fail(JsonReadError::TooLarge);
  }
  if (handler_error.set) return fail(handler_error.error);
  if (ec) {
    if (consumed > text.size()) consumed = text.size();
    return fail(map_tokenizer_error(ec, text.substr(consumed)));
  }
  return ok_value;
}

// Maximum sizes Boost checks for us; the layer sets none of its own.
struct UnlimitedSizes {
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
  // Comments are refused by the options; these are never called.
  bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
  bool on_comment(bj::string_view, bj::error_code&) { return true; }
};

inline std::string_view view(bj::string_view s) noexcept { return {s.data(), s.size()}; }

}  // namespace tolvane::json_detail
