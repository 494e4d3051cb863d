/*
 * Decodes single XML text values into flags, integers, timestamps, UUIDs, colors and binary data,
 * holding no state between calls. Apart from custom data, which falls back to plain text, a value
 * that cannot be read gives an error message. Numbers share one digit loop that checks the limit
 * before each step, and timestamps try the readable form before base64. Fixed-size base64 values
 * are decoded straight into an array, and a second decode runs only on failure, to find the right
 * message.
 */
#include "keepass/xml/decoders.hpp"

#include <array>

#include "support/codec.hpp"
#include "support/text.hpp"

namespace tolvane::keepass {
namespace {

constexpr std::string_view kInvalidDigit = "error parsing: invalid digit found in string";
constexpr std::string_view kTooLarge = "error parsing: number too large to fit in target type";
constexpr std::string_view kTooSmall = "error parsing: number too small to fit in target type";

// The flag words compare after lower-casing; only texts that can lower-case to
// one of them need the full mapping.
std::optional<std::string_view> flag_word(std::string_view text, SecureString& lowered) {
  // The longest word looked for has five letters, so a long text is rejected without being
  // lower-cased. No result matches none of the words.
  if (text.size() > 16) return std::nullopt;
  if (is_ascii(text)) {
    lowered.assign(text);
    for (char& c : lowered) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    // The returned view points into the caller's buffer, so that buffer must outlive it and stay
    // unchanged while the word is compared.
    return lowered.view();
  }
  auto mapped = to_lower_full(text);
  if (!mapped) return std::nullopt;
  lowered = std::move(*mapped);
  return lowered.view();
}

// Quotes the text as it was written, not its lower-cased form.
std::string invalid_boolean(std::string_view text) { return "Invalid boolean string: " + std::string(text); }

// Digits after the sign, accumulated as the text goes: the first fault found
// decides the message.
template <bool Negative>
Decoded<std::uint64_t> magnitude(std::string_view digits, std::uint64_t limit) {
  // Catches an empty text and a lone sign, which callers have already removed.
  if (digits.empty()) return fail(std::string(kInvalidDigit));
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return fail(std::string(kInvalidDigit));
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so value * 10 + d can neither wrap nor pass the limit. For the
    // limit 18446744073709551615 and the value 1844674407370955161, a next digit 5 passes, while 6
    // lowers the bound to 1844674407370955160 and fails. Twenty nines followed by "x" are
    // therefore reported as too large, not as an invalid digit. The limit must be at least 9, or
    // limit - d would wrap.
    if (value > (limit - d) / 10) return fail(std::string(Negative ? kTooSmall : kTooLarge));
    value = value * 10 + d;
  }
  return value;
}

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Days from 1970-01-01 to the date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as the end of the previous year, which puts the leap day last and
  // keeps the month offsets fixed.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned shifted = m > 2 ? m - 3 : m + 9;  // months from March
  // Gives the day of the year counted from March 1: the month part is 0 for March, 31 for April
  // and 61 for May.
  const unsigned doy = (153 * shifted + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era is 400 years or 146097 days, and 719468 is the day number of 1970-01-01 on this scale.
  // That date has era 4 and day 135080 within it: 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Does no bounds check, so the caller must know that the text reaches at + n. On failure the
// output may hold a partial number.
bool digits_at(std::string_view t, std::size_t at, std::size_t n, unsigned& out) {
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
    out = out * 10 + static_cast<unsigned>(t[i] - '0');
  }
  return true;
}

// The text form: exactly "YYYY-MM-DDTHH:MM:SSZ", a real date, no leap second.
std::optional<std::int64_t> text_form_seconds(std::string_view t) {
  // The length is tested first, which makes the fixed positions here and in the digit reads valid.
  if (t.size() != 20 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' || t[19] != 'Z') {
    return std::nullopt;
  }
  unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  if (!digits_at(t, 0, 4, y) || !digits_at(t, 5, 2, mo) || !digits_at(t, 8, 2, d) || !digits_at(t, 11, 2, h) ||
      !digits_at(t, 14, 2, mi) || !digits_at(t, 17, 2, s)) {
    return std::nullopt;
  }
  static constexpr std::array<unsigned, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be checked before it indexes the table of days below.
  if (y < 1 || mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || s > 59) return std::nullopt;
  // February gets a 29th day only in leap years: 2024-02-29 passes and 2023-02-29 is refused.
  if (d > kDays[mo - 1] + (mo == 2 && is_leap(y) ? 1U : 0U)) return std::nullopt;
  return days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
unsigned hex_value(char c) {
  // Expects a character that is_hex accepts. Setting bit 0x20 folds upper case into lower case, so
  // 'F' becomes 'f' and gives 15.
  return c <= '9' ? static_cast<unsigned>(c - '0') : static_cast<unsigned>((c | 0x20) - 'a' + 10);
}

}  // namespace

bool is_xml_blank(std::string_view text) noexcept {
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  }
  return true;
}

Decoded<bool> decode_flag(std::string_view text) {
  SecureString lowered;
  const auto word = flag_word(text, lowered);
  if (word == "0" || word == "false") return false;
  if (word == "1" || word == "true") return true;
  return fail(invalid_boolean(text));
}

Decoded<std::optional<bool>> decode_optional_flag(std::string_view text) {
  // Blank text and "null" succeed with no value, whereas an unknown word is still an error from
  // decode_flag.
  if (is_blank(text)) return std::optional<bool>{};
  SecureString lowered;
  if (flag_word(text, lowered) == "null") return std::optional<bool>{};
  auto flag = decode_flag(text);
  if (!flag) return fail(std::move(flag).error());
  return std::optional<bool>(*flag);
}

Decoded<std::uint64_t> decode_unsigned(std::string_view text) {
  // Only one plus sign is taken off: "+5" gives 5, while "++5" and "-5" fail as invalid digits.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  return magnitude<false>(text, UINT64_MAX);
}

Decoded<std::int64_t> decode_signed(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  if (negative) {
    // The negative side reaches one further than the positive one, so "-9223372036854775808" is
    // accepted and the same digits without the sign are too large.
    auto m = magnitude<true>(text, std::uint64_t{1} << 63);
    if (!m) return fail(std::move(m).error());
    return static_cast<std::int64_t>(0 - *m);  // two's complement: 2^63 gives INT64_MIN
  }
  auto m = magnitude<false>(text, INT64_MAX);
  if (!m) return fail(std::move(m).error());
  return static_cast<std::int64_t>(*m);
}

Decoded<KeePassTimestamp> decode_timestamp(std::string_view text) {
  // A text that looks like a date but names no real one, such as 2023-02-29T00:00:00Z, goes on to
  // the base64 path and fails there, since "-" is not in the standard alphabet.
  if (auto s = text_form_seconds(text)) return KeePassTimestamp{UtcDateTime::from_unix_seconds(*s), false};
  std::array<std::uint8_t, 8> width{};
  if (!base64_decode_into(text, width)) {
    // Not 8 bytes of base64: which rule the text breaks decides the message.
    auto bytes = base64_decode_checked(text);
    if (!bytes) return fail(base64_error_message(bytes.error()));
    return fail(std::string("Invalid timestamp width"));
  }
  std::uint64_t raw = 0;  // little-endian
  // Runs from the last byte to the first, so the first byte ends up lowest: 01 02 followed by
  // zeros gives 0x0201, or 513.
  for (std::size_t i = width.size(); i-- > 0;) raw = raw << 8 | width[i];
  const auto seconds = static_cast<std::int64_t>(raw);
  constexpr std::int64_t kMaxDuration = 9'223'372'036'854'775;
  // This check keeps the addition below from overflowing and has its own message, separate from
  // that for a date outside the calendar range.
  if (seconds < -kMaxDuration || seconds > kMaxDuration) return fail(std::string("Timestamp duration out of range"));
  // Both bounds are far inside the 64-bit range, so the sum cannot overflow.
  const std::int64_t unix_seconds = kEarliestKeePassUnixSeconds + seconds;
  // A count of 0 is the earliest moment allowed, so every negative count is refused here.
  if (unix_seconds < kEarliestKeePassUnixSeconds || unix_seconds > kLatestKeePassUnixSeconds) {
    return fail(std::string("Timestamp out of range"));
  }
  return KeePassTimestamp{UtcDateTime::from_unix_seconds(unix_seconds), true};
}

Decoded<UuidBytes> decode_uuid(std::string_view text) {
  UuidBytes out{};
  if (base64_decode_into(text, out)) return out;
  auto bytes = base64_decode_checked(text);
  if (!bytes) return fail(base64_error_message(bytes.error()));
  // Reached when the base64 is valid but has the wrong length, so the message can state the real
  // byte count.
  return fail("invalid length: expected 16 bytes, found " + std::to_string(bytes->size()));
}

Decoded<SecureBytes> decode_base64_data(std::string_view text) {
  auto bytes = base64_decode_checked(text);
  if (!bytes) return fail(base64_error_message(bytes.error()));
  return std::move(*bytes);
}

KeePassCustomDataValue decode_custom_data_value(std::string_view text) {
  // Plain text that happens to be valid base64 also comes back as bytes: "abcd" gives three bytes,
  // not a string.
  if (auto bytes = base64_decode(text)) return std::move(*bytes);
  return SecureString(text);
}

Decoded<KeePassColor> parse_color(std::string_view text) {
  const auto refuse = [&] { return fail("Cannot parse color: '" + std::string(text) + "'"); };
  // The length is counted in bytes, including the "#".
  if (text.size() != 7 || text.front() != '#') return refuse();
  std::string_view digits =
      text.substr(text.find_first_not_of('#') == std::string_view::npos ? text.size() : text.find_first_not_of('#'));
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return refuse();
  std::uint32_t value = 0;  // at most six digits: always fits
  for (char c : digits) {
    if (!is_hex(c)) return refuse();
    value = value * 16 + hex_value(c);
  }
  // Red is the highest byte, and each cast keeps the low eight bits: "#FF8000" gives 255, 128 and
  // 0.
  return KeePassColor{static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
                      static_cast<std::uint8_t>(value)};
}

Decoded<std::uint64_t> decode_reference_number(std::string_view text) {
  std::string_view t = text;
  while (!t.empty() && is_xml_blank(t.substr(0, 1))) t.remove_prefix(1);
  while (!t.empty() && is_xml_blank(t.substr(t.size() - 1))) t.remove_suffix(1);
  auto n = decode_unsigned(t);
  // Replaces the integer decoder's message and quotes the text as given, with its surrounding
  // white space.
  if (!n) return fail("invalid type: string \"" + std::string(text) + "\", expected an unsigned 64-bit number");
  return *n;
}

std::string missing_field_error(std::string_view name) { return "missing field `" + std::string(name) + "`"; }
std::string duplicate_field_error(std::string_view name) { return "duplicate field `" + std::string(name) + "`"; }

}  // namespace tolvane::keepass
