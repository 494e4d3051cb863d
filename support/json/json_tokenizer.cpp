#include "support/json/json_tokenizer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

namespace tolvane::json_detail {

std::string_view NumberReader::full_text(std::string_view last_piece) {
  if (text_.empty()) return last_piece;
  text_.append(last_piece);
  return text_.view();
}

bool NumberReader::from_int64(std::int64_t value, std::string_view last_piece, Number& out, JsonReadError& error) {
  const std::string_view text = full_text(last_piece);
  bool ok = true;
  if (text.empty()) {
    ok = false;
    error = JsonReadError::Syntax;
  } else if (text.front() != '-') {
    out.kind = JsonValue::Kind::Unsigned;
    out.unsigned_value = static_cast<std::uint64_t>(value);
  } else if (value == 0) {
    // "-0" (and "-00..." never passes the grammar): a float by the kind rule.
    out.kind = JsonValue::Kind::Float;
    out.float_value = -0.0;
  } else {
    out.kind = JsonValue::Kind::Negative;
    out.negative_value = value;
  }
  text_.clear();
  return ok;
}

bool NumberReader::from_uint64(std::uint64_t value, Number& out) noexcept {
  out.kind = JsonValue::Kind::Unsigned;
  out.unsigned_value = value;
  text_.clear();
  return true;
}

bool NumberReader::from_double(double tokenizer_value, std::string_view last_piece, Number& out, JsonReadError& error) {
  const std::string_view text = full_text(last_piece);
  double value = 0;
  const bool ok = read_float_text(text, tokenizer_value, value);
  text_.clear();
  if (!ok) {
    error = JsonReadError::NumberOutOfRange;
    return false;
  }
  out.kind = JsonValue::Kind::Float;
  out.float_value = value;
  return true;
}

bool read_float_text(std::string_view text, double tokenizer_value, double& out) noexcept {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc() && end == text.data() + text.size() && std::isfinite(value)) {
    out = value;
    return true;
  }
  if (ec == std::errc::result_out_of_range && std::isfinite(tokenizer_value) && std::fabs(tokenizer_value) < 1.0) {
    // Too small for a double: it rounds to zero of its sign.
    out = !text.empty() && text.front() == '-' ? -0.0 : 0.0;
    return true;
  }
  return false;
}

JsonReadError map_tokenizer_error(const bj::error_code& ec, std::string_view at) noexcept {
  if (ec == bj::error::too_deep) return JsonReadError::TooDeep;
  if (ec == bj::error::exponent_overflow) return JsonReadError::NumberOutOfRange;
  if (ec == bj::error::illegal_leading_surrogate || ec == bj::error::illegal_trailing_surrogate) {
    return JsonReadError::LoneSurrogate;
  }
  if (ec == bj::error::object_too_large || ec == bj::error::array_too_large || ec == bj::error::key_too_large ||
      ec == bj::error::string_too_large) {
    return JsonReadError::TooLarge;
  }
  if (at.substr(0, 3) == "\xEF\xBB\xBF") return JsonReadError::Syntax;  // a byte-order mark
  if (!at.empty()) {
    const auto byte = static_cast<unsigned char>(at.front());
    if (byte < 0x20) return JsonReadError::ControlCharacter;
    if (byte >= 0x80) return JsonReadError::InvalidUtf8;
  }
  return JsonReadError::Syntax;
}

namespace {

#if defined(_MSC_VER)
#define TOLVANE_NOINLINE __declspec(noinline)
#else
#define TOLVANE_NOINLINE [[gnu::noinline]]
#endif

constexpr std::size_t kScrubChunk = 4096;
// Boost's unescape buffer (4 KiB) and the frames between it and our handler.
constexpr std::size_t kScrubMargin = 16 * 1024;

// The position goes out through a parameter: a returned address of a local
// reads as a dangling pointer to compilers, though only its value is wanted.
TOLVANE_NOINLINE void stack_position(std::uintptr_t& at) noexcept {
  volatile unsigned char marker = 0;
  at = reinterpret_cast<std::uintptr_t>(&marker);
}

std::uintptr_t stack_position() noexcept {
  std::uintptr_t at = 0;
  stack_position(at);
  return at;
}

// Each call wipes one chunk of its own frame and recurses for the rest; the
// wipe after the call keeps the compiler from turning it into a jump.
TOLVANE_NOINLINE void scrub_chunks(std::size_t chunks) noexcept {
  unsigned char region[kScrubChunk];
  secure_wipe(region, sizeof region);
  if (chunks > 1) scrub_chunks(chunks - 1);
  secure_wipe(region, 1);
}

#undef TOLVANE_NOINLINE

}  // namespace

StackScrub::StackScrub(std::string_view input) noexcept
    : input_begin_(reinterpret_cast<std::uintptr_t>(input.data())),
      input_size_(input.size()),
      top_(stack_position()),
      lowest_(top_),
      deepest_(top_) {}

StackScrub::~StackScrub() {
  if (lowest_ == top_ && !failed_) return;
  // Stacks grow down on every platform this builds for.
  const std::uintptr_t low = failed_ ? std::min(lowest_, deepest_) : lowest_;
  const std::size_t span = top_ > low ? top_ - low : 0;
  scrub_chunks((span + kScrubMargin) / kScrubChunk + 1);
}

void StackScrub::note_outside() noexcept {
  const std::uintptr_t here = stack_position();
  if (here < lowest_) lowest_ = here;
  if (lowest_ == top_) lowest_ = top_ - 1;
}

void StackScrub::note_container() noexcept {
  const std::uintptr_t here = stack_position();
  if (here < deepest_) deepest_ = here;
}

}  // namespace tolvane::json_detail
