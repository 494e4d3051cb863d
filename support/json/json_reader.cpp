#include "support/json/json_reader.hpp"

#include <algorithm>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "support/json/json_tokenizer.hpp"

namespace tolvane {
namespace json_detail {
namespace {

// Builds a JsonValue bottom-up. Finished values wait in slots until their
// array or object closes; a pending string or member name is a place in the
// input (when the tokenizer handed it over whole from there) or in one text
// buffer (when it came in pieces or through the tokenizer's unescape buffer).
// Each string is so copied once into its final storage when its container
// closes, and never moved around on the way. The text buffer is a stack too:
// a container's texts lie after the position it had when the container
// opened, and are zeroed and dropped when it closes. An object is
// built from all its members at once (sorted once, last value of a repeated
// name kept).
class ValueHandler : public UnlimitedSizes {
 public:
  ValueHandler(std::string_view input, StackScrub& scrub) noexcept : input_(input), scrub_(scrub) {}

  HandlerError error;

  bool on_document_begin(bj::error_code&) { return true; }
  bool on_document_end(bj::error_code&) { return true; }
  bool on_array_begin(bj::error_code&) {
    scrub_.note_container();
    opened_at_.push_back(text_.size());
    return true;
  }
  bool on_object_begin(bj::error_code&) {
    scrub_.note_container();
    opened_at_.push_back(text_.size());
    return true;
  }

  bool on_array_end(std::size_t n, bj::error_code&) {
    const std::size_t base = slots_.size() - n;
    JsonArray array;
    array.reserve(n);
    for (std::size_t i = base; i < slots_.size(); ++i) add_value(array, slots_[i]);
    slots_.resize(base);
    close_texts();
    slots_.emplace_back().value = JsonValue(std::move(array));
    return true;
  }

  bool on_object_end(std::size_t n, bj::error_code&) {
    const std::size_t key_base = keys_.size() - n;
    const std::size_t value_base = slots_.size() - n;
    // Order the members by name once, through a reused index buffer; equal
    // names stay in text order so the last of each run is the one kept.
    order_.resize(n);
    bool sorted_unique = true;
    for (std::size_t i = 0; i < n; ++i) {
      order_[i] = static_cast<std::uint32_t>(i);
      if (i != 0 && sorted_unique) sorted_unique = key(key_base + i - 1) < key(key_base + i);
    }
    if (!sorted_unique) {
      std::sort(order_.begin(), order_.end(), [&](std::uint32_t a, std::uint32_t b) {
        const int c = key(key_base + a).compare(key(key_base + b));
        return c != 0 ? c < 0 : a < b;
      });
    }
    JsonObject::Members members;
    members.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t at = order_[i];
      const std::string_view name = key(key_base + at);
      if (i + 1 < n && name == key(key_base + order_[i + 1])) continue;
      Slot& slot = slots_[value_base + at];
      if (slot.is_text) {
        members.emplace_back(std::piecewise_construct, std::forward_as_tuple(name),
                             std::forward_as_tuple(text(slot.text)));
      } else {
        members.emplace_back(std::piecewise_construct, std::forward_as_tuple(name),
                             std::forward_as_tuple(std::move(slot.value)));
      }
    }
    keys_.resize(key_base);
    slots_.resize(value_base);
    close_texts();
    // Already sorted and unique: from_members adopts the vector as it is.
    slots_.emplace_back().value = JsonValue(JsonObject::from_members(std::move(members)));
    return true;
  }

  bool on_string_part(bj::string_view s, std::size_t, bj::error_code&) {
    append_piece(s);
    return true;
  }
  bool on_string(bj::string_view s, std::size_t, bj::error_code&) {
    Slot& slot = slots_.emplace_back();
    slot.is_text = true;
    slot.text = last_piece(s);
    return true;
  }
  bool on_key_part(bj::string_view s, std::size_t, bj::error_code&) {
    append_piece(s);
    return true;
  }
  bool on_key(bj::string_view s, std::size_t, bj::error_code&) {
    keys_.push_back(last_piece(s));
    return true;
  }

  bool on_number_part(bj::string_view s, bj::error_code&) {
    numbers_.part(view(s));
    return true;
  }
  bool on_int64(std::int64_t i, bj::string_view s, bj::error_code& ec) {
    Number number;
    JsonReadError e{};
    if (!numbers_.from_int64(i, view(s), number, e)) return error.fail(e, ec);
    slots_.emplace_back().value = number.to_value();
    return true;
  }
  bool on_uint64(std::uint64_t u, bj::string_view, bj::error_code&) {
    Number number;
    numbers_.from_uint64(u, number);
    slots_.emplace_back().value = number.to_value();
    return true;
  }
  bool on_double(double d, bj::string_view s, bj::error_code& ec) {
    Number number;
    JsonReadError e{};
    if (!numbers_.from_double(d, view(s), number, e)) return error.fail(e, ec);
    slots_.emplace_back().value = number.to_value();
    return true;
  }
  bool on_bool(bool b, bj::error_code&) {
    slots_.emplace_back().value = JsonValue(b);
    return true;
  }
  bool on_null(bj::error_code&) {
    slots_.emplace_back();
    return true;
  }

  JsonValue take_result() {
    Slot& slot = slots_.back();
    JsonValue result = slot.is_text ? JsonValue(text(slot.text)) : std::move(slot.value);
    slots_.clear();
    secure_wipe(text_.data(), text_.size());
    text_.clear();
    return result;
  }

 private:
  // A string's place in the input or in the text buffer.
  struct Piece {
    std::size_t offset = 0;
    std::size_t size = 0;
    bool in_input = false;
  };
  // A finished value, or a string still waiting in the input or the text buffer.
  struct Slot {
    JsonValue value;
    Piece text;
    bool is_text = false;
  };

  std::string_view text(Piece piece) const noexcept {
    return (piece.in_input ? input_ : text_.view()).substr(piece.offset, piece.size);
  }
  std::string_view key(std::size_t i) const noexcept { return text(keys_[i]); }

  void append_piece(bj::string_view s) {
    scrub_.note(s);
    if (!in_piece_) {
      in_piece_ = true;
      piece_start_ = text_.size();
    }
    text_.append(s.data(), s.size());
  }
  // The whole string, `s` being its last (or only) piece.
  Piece last_piece(bj::string_view s) {
    // Unsigned distance: a piece before the input gives a huge one.
    const std::size_t at = reinterpret_cast<std::uintptr_t>(s.data()) - reinterpret_cast<std::uintptr_t>(input_.data());
    if (!in_piece_ && at <= input_.size() && s.size() <= input_.size() - at) {
      return {at, s.size(), true};
    }
    append_piece(s);
    in_piece_ = false;
    return {piece_start_, text_.size() - piece_start_, false};
  }

  void add_value(JsonArray& array, Slot& slot) {
    if (slot.is_text) {
      array.emplace_back(text(slot.text));
    } else {
      array.push_back(std::move(slot.value));
    }
  }

  // Drops the texts of the container that just closed; they were copied out.
  void close_texts() noexcept {
    const std::size_t from = opened_at_.back();
    opened_at_.pop_back();
    secure_wipe(text_.data() + from, text_.size() - from);
    text_.resize(from);
  }

  std::string_view input_;
  StackScrub& scrub_;
  std::vector<Slot, SecureAllocator<Slot>> slots_;  // values held for their container: zeroed when released
  std::vector<Piece> keys_;
  std::vector<std::size_t> opened_at_;
  SecureString text_;
  bool in_piece_ = false;
  std::size_t piece_start_ = 0;
  std::vector<std::uint32_t> order_;
  NumberReader numbers_;
};

// Checks a value and drops it; used for scalars by the skipper below.
class CheckHandler : public UnlimitedSizes {
 public:
  explicit CheckHandler(StackScrub& scrub) noexcept : scrub_(scrub) {}

  HandlerError error;

  bool on_document_begin(bj::error_code&) { return true; }
  bool on_document_end(bj::error_code&) { return true; }
  bool on_array_begin(bj::error_code&) { return true; }
  bool on_array_end(std::size_t, bj::error_code&) { return true; }
  bool on_object_begin(bj::error_code&) { return true; }
  bool on_object_end(std::size_t, bj::error_code&) { return true; }
  bool on_string_part(bj::string_view s, std::size_t, bj::error_code&) {
    scrub_.note(s);
    return true;
  }
  bool on_string(bj::string_view s, std::size_t, bj::error_code&) {
    scrub_.note(s);
    return true;
  }
  bool on_key_part(bj::string_view s, std::size_t, bj::error_code&) {
    scrub_.note(s);
    return true;
  }
  bool on_key(bj::string_view s, std::size_t, bj::error_code&) {
    scrub_.note(s);
    return true;
  }
  bool on_number_part(bj::string_view s, bj::error_code&) {
    numbers_.part(view(s));
    return true;
  }
  bool on_int64(std::int64_t i, bj::string_view s, bj::error_code& ec) {
    Number number;
    JsonReadError e{};
    return numbers_.from_int64(i, view(s), number, e) || error.fail(e, ec);
  }
  bool on_uint64(std::uint64_t, bj::string_view, bj::error_code&) { return true; }
  bool on_double(double d, bj::string_view s, bj::error_code& ec) {
    Number number;
    JsonReadError e{};
    return numbers_.from_double(d, view(s), number, e) || error.fail(e, ec);
  }
  bool on_bool(bool, bj::error_code&) { return true; }
  bool on_null(bj::error_code&) { return true; }

 private:
  StackScrub& scrub_;
  NumberReader numbers_;
};

// Reads one value at the start of `text`; `consumed` covers it and the
// whitespace after it. Whatever follows is the caller's business.
Status<JsonReadError> read_value_at(std::string_view text, std::size_t max_depth, StackScrub& scrub, JsonValue& out,
                                    std::size_t& consumed) {
  WipedParser<ValueHandler> parser(strict_options(max_depth), text, scrub);
  auto status = run_parser(*parser, parser->handler().error, text, consumed);
  if (!status) return status;
  out = parser->handler().take_result();
  return ok_value;
}

// Skips one value of any depth, checking its syntax, without recursion and
// without a depth limit: brackets, commas and colons are matched here with a
// heap stack; every scalar (member names included) goes through Boost. Boost
// cannot do this part itself: its parser calls itself once per level, so an
// unlimited depth would let a deep enough text overflow the stack.
class Skipper {
 public:
  Skipper(std::string_view text, StackScrub& scrub) : text_(text), parser_(strict_options(1), scrub) {}

  // Skips the value at `pos`; on success `pos` is the first byte after it.
  Status<JsonReadError> skip(std::size_t& pos) {
    std::vector<bool> open;  // one entry per open container: true for an object
    for (;;) {
      // A value starts here.
      pos = skip_whitespace(text_, pos);
      if (pos == text_.size()) return fail(JsonReadError::Syntax);
      const char c = text_[pos];
      bool closed_empty = false;
      if (c == '{' || c == '[') {
        open.push_back(c == '{');
        pos = skip_whitespace(text_, pos + 1);
        if (pos < text_.size() && text_[pos] == (c == '{' ? '}' : ']')) {
          ++pos;
          open.pop_back();
          closed_empty = true;
        } else if (c == '{') {
          if (auto s = member_name(pos); !s) return s;
          continue;
        } else {
          continue;
        }
      }
      if (!closed_empty) {
        if (auto s = scalar(pos); !s) return s;
      }
      // A value ended: close containers or move on to the next element.
      for (;;) {
        if (open.empty()) return ok_value;
        pos = skip_whitespace(text_, pos);
        if (pos == text_.size()) return fail(JsonReadError::Syntax);
        const char d = text_[pos];
        if (d == ',') {
          pos = skip_whitespace(text_, pos + 1);
          if (open.back()) {
            if (auto s = member_name(pos); !s) return s;
          }
          break;
        }
        if (d != (open.back() ? '}' : ']')) return fail(JsonReadError::Syntax);
        ++pos;
        open.pop_back();
      }
    }
  }

 private:
  // A scalar value at `pos`.
  Status<JsonReadError> scalar(std::size_t& pos) {
    const char c = text_[pos];
    if (c == '{' || c == '[' || c == '}' || c == ']' || c == ',' || c == ':') return fail(JsonReadError::Syntax);
    parser_->reset();
    parser_->handler().error = HandlerError{};
    std::size_t consumed = 0;
    if (auto s = run_parser(*parser_, parser_->handler().error, text_.substr(pos), consumed); !s) return s;
    pos += consumed;
    return ok_value;
  }
  // A member name and its colon at `pos` (whitespace before it skipped).
  Status<JsonReadError> member_name(std::size_t& pos) {
    if (pos == text_.size() || text_[pos] != '"') return fail(JsonReadError::Syntax);
    if (auto s = scalar(pos); !s) return s;
    pos = skip_whitespace(text_, pos);
    if (pos == text_.size() || text_[pos] != ':') return fail(JsonReadError::Syntax);
    ++pos;
    return ok_value;
  }

  std::string_view text_;
  WipedParser<CheckHandler> parser_;
};

Status<JsonReadError> check_rest_is_whitespace(std::string_view text, std::size_t pos) {
  if (skip_whitespace(text, pos) != text.size()) return fail(JsonReadError::TrailingData);
  return ok_value;
}

// The record reader's walk over the outermost object or array.
Status<JsonReadError> read_record(std::string_view text, JsonRecordVisitor& visitor, StackScrub& scrub) {
  std::size_t pos = skip_whitespace(text, 0);
  if (pos == text.size()) return fail(JsonReadError::Empty);
  const char first = text[pos];
  if (first != '{' && first != '[') {
    // Not a record: report a broken text as such, a well-formed one as the wrong shape.
    JsonValue ignored;
    std::size_t consumed = 0;
    if (auto s = read_value_at(text.substr(pos), kJsonMaxDepth, scrub, ignored, consumed); !s) return s;
    ignored.wipe();
    return fail(JsonReadError::WrongShape);
  }
  const bool is_object = first == '{';
  const char close = is_object ? '}' : ']';
  if (auto s = visitor.on_begin(is_object ? JsonRecordForm::Object : JsonRecordForm::Array); !s) return s;
  // The record's own object or array is the first level of the budget.
  const std::size_t inner_depth = kJsonMaxDepth - 1;
  std::optional<Skipper> skipper;

  pos = skip_whitespace(text, pos + 1);
  bool first_entry = true;
  for (;;) {
    if (pos == text.size()) return fail(JsonReadError::Syntax);
    if (text[pos] == close && first_entry) {
      ++pos;
      break;
    }
    JsonMemberAction action = JsonMemberAction::Read;
    if (is_object) {
      if (text[pos] != '"') return fail(JsonReadError::Syntax);
      JsonValue name;
      std::size_t consumed = 0;
      if (auto s = read_value_at(text.substr(pos), 1, scrub, name, consumed); !s) return s;
      pos = skip_whitespace(text, pos + consumed);
      if (pos == text.size() || text[pos] != ':') return fail(JsonReadError::Syntax);
      pos = skip_whitespace(text, pos + 1);
      auto chosen = visitor.on_member(name.as_string()->view());
      if (!chosen) return fail(chosen.error());
      action = *chosen;
    }
    if (pos == text.size()) return fail(JsonReadError::Syntax);
    if (action == JsonMemberAction::Read) {
      JsonValue value;
      std::size_t consumed = 0;
      if (auto s = read_value_at(text.substr(pos), inner_depth, scrub, value, consumed); !s) return s;
      pos += consumed;
      if (auto s = visitor.on_value(std::move(value)); !s) return s;
    } else {
      if (!skipper) skipper.emplace(text, scrub);
      if (auto s = skipper->skip(pos); !s) return s;
    }
    pos = skip_whitespace(text, pos);
    if (pos == text.size()) return fail(JsonReadError::Syntax);
    if (text[pos] == ',') {
      pos = skip_whitespace(text, pos + 1);
      first_entry = false;
      // A comma must be followed by another entry, never by the close.
      if (pos < text.size() && text[pos] == close) return fail(JsonReadError::Syntax);
      continue;
    }
    if (text[pos] != close) return fail(JsonReadError::Syntax);
    ++pos;
    break;
  }
  if (auto s = visitor.on_end(); !s) return s;
  return check_rest_is_whitespace(text, pos);
}

}  // namespace
}  // namespace json_detail

std::string_view json_read_error_name(JsonReadError error) noexcept {
  switch (error) {
    case JsonReadError::Empty: return "empty text";
    case JsonReadError::Syntax: return "syntax";
    case JsonReadError::InvalidUtf8: return "invalid UTF-8";
    case JsonReadError::ControlCharacter: return "raw control character";
    case JsonReadError::LoneSurrogate: return "lone surrogate escape";
    case JsonReadError::TrailingData: return "trailing data";
    case JsonReadError::TooDeep: return "too deep";
    case JsonReadError::NumberOutOfRange: return "number out of range";
    case JsonReadError::RepeatedName: return "repeated name";
    case JsonReadError::UnknownName: return "unknown name";
    case JsonReadError::WrongShape: return "wrong shape";
    case JsonReadError::WrongKind: return "wrong kind";
    case JsonReadError::MissingMember: return "missing member";
    case JsonReadError::TooLarge: return "too large";
    case JsonReadError::OutOfMemory: return "out of memory";
  }
  return "unknown";
}

Result<JsonValue, JsonReadError> parse_json_value(std::string_view text, std::size_t max_depth) {
  using namespace json_detail;
  const std::size_t start = skip_whitespace(text, 0);
  if (start == text.size()) return fail(JsonReadError::Empty);
  StackScrub scrub(text);
  // Allocation failures anywhere in the reading (the tokenizer's callbacks are
  // covered by run_parser; the final value is built after it) end as errors.
  try {
    JsonValue value;
    std::size_t consumed = 0;
    if (auto s = read_value_at(text.substr(start), max_depth, scrub, value, consumed); !s) {
      scrub.note_failure();
      return fail(s.error());
    }
    if (auto s = check_rest_is_whitespace(text, start + consumed); !s) {
      value.wipe();
      scrub.note_failure();
      return fail(s.error());
    }
    return value;
  } catch (const std::bad_alloc&) {
    scrub.note_failure();
    return fail(JsonReadError::OutOfMemory);
  } catch (const std::length_error&) {
    scrub.note_failure();
    return fail(JsonReadError::TooLarge);
  }
}

Status<JsonReadError> read_json_record(std::string_view text, JsonRecordVisitor& visitor) {
  json_detail::StackScrub scrub(text);
  Status<JsonReadError> status = ok_value;
  try {
    status = json_detail::read_record(text, visitor, scrub);
  } catch (const std::bad_alloc&) {
    status = fail(JsonReadError::OutOfMemory);
  } catch (const std::length_error&) {
    status = fail(JsonReadError::TooLarge);
  }
  if (!status) scrub.note_failure();
  return status;
}

}  // namespace tolvane
