#include "support/json/json_writer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace tolvane {
namespace {

// What each byte becomes inside a JSON string: 0 copied, 'u' as \u00xx, any
// other letter as a backslash and that letter.
constexpr std::array<char, 256> make_escape_table() {
  std::array<char, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[static_cast<std::size_t>(c)] = 'u';
  table['\b'] = 'b';
  table['\t'] = 't';
  table['\n'] = 'n';
  table['\f'] = 'f';
  table['\r'] = 'r';
  table['"'] = '"';
  table['\\'] = '\\';
  return table;
}
constexpr std::array<char, 256> kEscape = make_escape_table();
constexpr char kHex[] = "0123456789abcdef";

// The length of one byte once written inside a JSON string.
constexpr std::size_t escaped_size(char byte) {
  const char e = kEscape[static_cast<unsigned char>(byte)];
  return e == 0 ? 1 : e == 'u' ? 6 : 2;
}

// The length of each byte's escape once escaped again.
constexpr std::array<std::uint8_t, 256> make_embedded_table() {
  std::array<std::uint8_t, 256> table{};
  for (std::size_t b = 0; b < table.size(); ++b) {
    const char e = kEscape[b];
    std::size_t size = 0;
    if (e == 0) {
      size = escaped_size(static_cast<char>(b));
    } else if (e == 'u') {
      size = escaped_size('\\') + escaped_size('u') + 2 * escaped_size('0') + escaped_size(kHex[b >> 4]) +
             escaped_size(kHex[b & 0x0F]);
    } else {
      size = escaped_size('\\') + escaped_size(e);
    }
    table[b] = static_cast<std::uint8_t>(size);
  }
  return table;
}
constexpr std::array<std::uint8_t, 256> kEmbedded = make_embedded_table();

// The fast test of json_string_embedded_size must name exactly the escaped bytes.
constexpr bool is_escaped(unsigned char b) { return b < 0x20 || b == '"' || b == '\\'; }
constexpr bool escape_test_matches_table() {
  for (std::size_t b = 0; b < kEscape.size(); ++b) {
    if (is_escaped(static_cast<unsigned char>(b)) != (kEscape[b] != 0)) return false;
  }
  return true;
}
static_assert(escape_test_matches_table());

// Whether the N bytes at `p` hold one that needs an escape: branch-free, so
// the compiler tests the block in vector registers.
template <std::size_t N>
bool block_holds_escaped_byte(const unsigned char* p) {
  unsigned char found = 0;
  for (std::size_t i = 0; i < N; ++i) found |= static_cast<unsigned char>(is_escaped(p[i]));
  return found != 0;
}

// Most texts of a vault file (base64url, digits, times) hold no byte that
// needs an escape; this settles them a block at a time, the last block
// overlapping the one before where the length is not a multiple of it.
bool holds_escaped_byte(const unsigned char* bytes, std::size_t size) {
  constexpr std::size_t kBlock = 32;
  if (size >= kBlock) {
    for (std::size_t i = 0; i + kBlock <= size; i += kBlock) {
      if (block_holds_escaped_byte<kBlock>(bytes + i)) return true;
    }
    return block_holds_escaped_byte<kBlock>(bytes + size - kBlock);
  }
  if (size >= kBlock / 2) {
    return block_holds_escaped_byte<kBlock / 2>(bytes) ||
           block_holds_escaped_byte<kBlock / 2>(bytes + size - kBlock / 2);
  }
  for (std::size_t i = 0; i < size; ++i) {
    if (is_escaped(bytes[i])) return true;
  }
  return false;
}

template <class Int>
void append_integer(SecureString& out, Int value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, static_cast<std::size_t>(result.ptr - buffer));
}

}  // namespace

void append_json_string(SecureString& out, std::string_view text) {
  // Room for the text unescaped and its quotes, grown at least twofold and
  // with some to spare: a long text (a vault file, an attachment's bytes) is
  // mostly the last thing of a reply but for a few closing bytes, which then
  // do not move it all to a buffer twice its size.
  constexpr std::size_t kSpare = 4'096;
  if (const std::size_t needed = out.size() + text.size() + 2; needed > out.capacity()) {
    out.reserve(std::max(2 * out.capacity(), needed + kSpare));
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  if (!holds_escaped_byte(bytes, text.size())) {
    out.push_back('"');
    out.append(text.data(), text.size());
    out.push_back('"');
    return;
  }
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char e = kEscape[static_cast<unsigned char>(text[i])];
    if (e == 0) continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    if (e == 'u') {
      const auto byte = static_cast<unsigned char>(text[i]);
      const char escaped[6] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0x0F]};
      out.append(escaped, sizeof escaped);
    } else {
      const char escaped[2] = {'\\', e};
      out.append(escaped, sizeof escaped);
    }
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

std::size_t json_string_embedded_size(std::string_view text) {
  constexpr std::size_t kQuotes = 2 * escaped_size('"');
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  if (!holds_escaped_byte(bytes, text.size())) return text.size() + kQuotes;
  std::size_t size = kQuotes;
  for (std::size_t i = 0; i < text.size(); ++i) size += kEmbedded[bytes[i]];
  return size;
}

std::size_t json_unsigned_size(std::uint64_t value) {
  std::size_t digits = 1;
  for (; value >= 10; value /= 10) ++digits;
  return digits;
}

void append_json_float(SecureString& out, double value) {
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  // The shortest round-trip text, in plain or exponent form. A plain form
  // without a point ("1", "-0", "100") would read back as an integer and
  // needs ".0"; the exponent form is then taken when it is shorter.
  char plain[40];
  const auto p = std::to_chars(plain, plain + sizeof plain, value);
  std::string_view text(plain, static_cast<std::size_t>(p.ptr - plain));
  if (text.find_first_of(".e") != std::string_view::npos) {
    out.append(text);
    return;
  }
  char exponent[40];
  const auto e = std::to_chars(exponent, exponent + sizeof exponent, value, std::chars_format::scientific);
  const std::string_view exponent_text(exponent, static_cast<std::size_t>(e.ptr - exponent));
  if (exponent_text.size() < text.size() + 2) {
    out.append(exponent_text);
  } else {
    out.append(text);
    out.append(".0");
  }
}

void append_json_unsigned(SecureString& out, std::uint64_t value) { append_integer(out, value); }
void append_json_negative(SecureString& out, std::int64_t value) { append_integer(out, value); }

void write_json(const JsonValue& root, SecureString& out) {
  // An explicit stack of open containers, so any depth is written without
  // recursion. Each entry is a container and the index of its next child.
  struct Open {
    const JsonValue* container;
    std::size_t next;
  };
  std::vector<Open> open;
  const JsonValue* value = &root;
  for (;;) {
    // Write `value`, or open it.
    switch (value->kind()) {
      case JsonValue::Kind::Null: out.append("null"); break;
      case JsonValue::Kind::Bool: out.append(*value->as_bool() ? "true" : "false"); break;
      case JsonValue::Kind::Unsigned: append_json_unsigned(out, *value->as_unsigned()); break;
      case JsonValue::Kind::Negative: append_json_negative(out, *value->as_negative()); break;
      case JsonValue::Kind::Float: append_json_float(out, *value->as_float()); break;
      case JsonValue::Kind::String: append_json_string(out, value->as_string()->view()); break;
      case JsonValue::Kind::Written: out += value->as_written()->text; break;
      case JsonValue::Kind::Array:
        out.push_back('[');
        open.push_back({value, 0});
        break;
      case JsonValue::Kind::Object:
        out.push_back('{');
        open.push_back({value, 0});
        break;
    }
    // Find the next value to write, closing finished containers.
    value = nullptr;
    while (!open.empty() && value == nullptr) {
      Open& top = open.back();
      if (const JsonArray* array = top.container->as_array()) {
        if (top.next < array->size()) {
          if (top.next != 0) out.push_back(',');
          value = &(*array)[top.next++];
        } else {
          out.push_back(']');
          open.pop_back();
        }
      } else {
        const JsonObject& object = *top.container->as_object();
        if (top.next < object.size()) {
          if (top.next != 0) out.push_back(',');
          const auto& member = *(object.begin() + static_cast<std::ptrdiff_t>(top.next++));
          append_json_string(out, member.first.view());
          out.push_back(':');
          value = &member.second;
        } else {
          out.push_back('}');
          open.pop_back();
        }
      }
    }
    if (value == nullptr) return;
  }
}

SecureString to_json_text(const JsonValue& value) {
  SecureString out;
  write_json(value, out);
  return out;
}

// --- JsonWriter ---------------------------------------------------------------

void JsonWriter::before_value() {
  if (open_.empty()) {
    if (top_written_) misused_ = true;
    top_written_ = true;
    return;
  }
  if (open_.back()) {
    // Inside an object a value must follow its key.
    if (!after_key_) misused_ = true;
    after_key_ = false;
    return;
  }
  if (need_comma_) out_.push_back(',');
  need_comma_ = true;
}

void JsonWriter::begin_object() {
  before_value();
  out_.push_back('{');
  open_.push_back(true);
  need_comma_ = false;
}

void JsonWriter::end_object() {
  if (open_.empty() || !open_.back() || after_key_) misused_ = true;
  if (!open_.empty()) open_.pop_back();
  out_.push_back('}');
  need_comma_ = true;
  after_key_ = false;
}

void JsonWriter::begin_array() {
  before_value();
  out_.push_back('[');
  open_.push_back(false);
  need_comma_ = false;
}

void JsonWriter::end_array() {
  if (open_.empty() || open_.back()) misused_ = true;
  if (!open_.empty()) open_.pop_back();
  out_.push_back(']');
  need_comma_ = true;
}

void JsonWriter::key(std::string_view name) {
  if (open_.empty() || !open_.back() || after_key_) misused_ = true;
  if (need_comma_) out_.push_back(',');
  need_comma_ = true;
  append_json_string(out_, name);
  out_.push_back(':');
  after_key_ = true;
}

void JsonWriter::string(std::string_view text) {
  before_value();
  append_json_string(out_, text);
}

void JsonWriter::unsigned_integer(std::uint64_t value) {
  before_value();
  append_json_unsigned(out_, value);
}

void JsonWriter::negative_integer(std::int64_t value) {
  before_value();
  append_json_negative(out_, value);
}

void JsonWriter::floating(double value) {
  before_value();
  append_json_float(out_, value);
}

void JsonWriter::boolean(bool value) {
  before_value();
  out_.append(value ? "true" : "false");
}

void JsonWriter::null() {
  before_value();
  out_.append("null");
}

void JsonWriter::value(const JsonValue& v) {
  before_value();
  write_json(v, out_);
}

}  // namespace tolvane
