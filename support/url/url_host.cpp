// The host parser: bracketed IPv6, opaque hosts of non-special schemes, and
// for special schemes percent-decoding, IDNA to the ASCII form and IPv4 in
// every form (decimal, octal, hex, one to four parts).

#include <unicode/uidna.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

#include "support/text.hpp"
#include "support/url/url.hpp"
#include "support/url/url_encoding.hpp"

namespace tolvane {
namespace url_detail {
namespace {

// Checked against opaque hosts before they are encoded and, through
// is_forbidden_domain_code_point, against domains after IDNA. '%' is absent because an opaque host
// may keep its percent escapes as written.
bool is_forbidden_host_code_point(char c) noexcept {
  switch (c) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|': return true;
    default: return false;
  }
}

// A domain has already been percent-decoded once when this runs, so a '%' still in it is refused,
// as are the control characters that an opaque host would write as %XX.
bool is_forbidden_domain_code_point(char c) noexcept {
  const auto u = static_cast<unsigned char>(c);
  return is_forbidden_host_code_point(c) || u < 0x20 || c == '%' || u == 0x7F;
}

// --- IPv4

// One part of an IPv4 address ("0x" hex, leading-zero octal or decimal);
// values beyond 32 bits saturate just above the largest address.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) noexcept {
  if (part.empty()) return std::nullopt;
  unsigned radix = 10;
  // The prefix is stripped before the digits are read, so "0x" alone has no digits left and counts
  // as 0. A lone "0" is too short for either prefix and stays decimal.
  if (part.size() >= 2 && part[0] == '0' && (part[1] | 0x20) == 'x') {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  // The cap lies above 2^32, so a capped value still fails the range checks in parse_ipv4. It is
  // also small enough that the next multiplication by 16 cannot overflow 64 bits, however long the
  // part is.
  constexpr std::uint64_t kCap = std::uint64_t{1} << 33;
  std::uint64_t value = 0;
  for (char c : part) {
    const int digit = radix == 16 ? hex_value(c) : (is_ascii_digit(c) ? c - '0' : -1);
    if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
    value = value * radix + static_cast<unsigned>(digit);
    if (value > kCap) value = kCap;
  }
  return value;
}

// Splits at dots, leaving out one empty last part (a final dot).
template <class F>
std::size_t for_each_ipv4_part(std::string_view text, F&& f) {
  // Only one final dot goes: "1.2.3.4." has four parts, while "1.2.3.4.." keeps an empty fifth
  // one. A text of just "." is left alone and yields empty parts, which parse_ipv4_number refuses.
  if (text.size() > 1 && text.back() == '.') text.remove_suffix(1);
  std::size_t count = 0;
  while (true) {
    const std::size_t dot = text.find('.');
    ++count;
    // Zero can mean refusal because a completed split has at least one part.
    if (!f(text.substr(0, dot))) return 0;
    if (dot == std::string_view::npos) return count;
    text.remove_prefix(dot + 1);
  }
}

std::optional<std::uint32_t> parse_ipv4(std::string_view text) {
  std::array<std::uint64_t, 4> parts{};
  std::size_t n = 0;
  const std::size_t count = for_each_ipv4_part(text, [&](std::string_view part) {
    // Refusing a fifth part here also keeps the write to parts within its four elements.
    if (n == 4) return false;
    const auto value = parse_ipv4_number(part);
    if (!value) return false;
    parts[n++] = *value;
    return true;
  });
  if (count == 0) return std::nullopt;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    if (parts[i] > 255) return std::nullopt;
  }
  // The last part fills all the bytes the earlier ones leave, so its limit is 256^(5 - n): 2^32
  // for one part, 2^24 for two, 256 for four. With "127.1", n is 2, the 1 is below 2^24, and the
  // sum is 1 + (127 << 24), which is 127.0.0.1.
  if (parts[n - 1] >= (std::uint64_t{1} << (8 * (5 - n)))) return std::nullopt;
  std::uint64_t address = parts[n - 1];
  for (std::size_t i = 0; i + 1 < n; ++i) address += parts[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

void append_decimal(SecureString& out, unsigned value) {
  // Ten digits hold the largest 32-bit value; to_chars writes no terminator, so the length comes
  // from the returned end.
  char digits[10];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, static_cast<std::size_t>(end - digits));
}

void append_ipv4(SecureString& out, std::uint32_t address) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    append_decimal(out, (address >> shift) & 0xFF);
    if (shift != 0) out += '.';
  }
}

// --- IPv6

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  if (!in.empty() && in[0] == ':') {
    if (in.size() < 2 || in[1] != ':') return std::nullopt;
    p = 2;
    // The "::" takes up a piece itself, so it stands for at least one zero piece. compress holds
    // the index of the first piece written after it.
    compress = ++piece;
  }
  while (p < in.size()) {
    if (piece == 8) return std::nullopt;
    if (in[p] == ':') {
      // A second "::" would leave the number of zeros in each gap undecided.
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && p < in.size() && hex_value(in[p]) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_value(in[p]));
      ++p;
      ++length;
    }
    if (p < in.size() && in[p] == '.') {
      // An IPv4 address in the last 32 bits.
      if (length == 0) return std::nullopt;
      // The digits just read as hex were the first decimal number, so step back and read them
      // again in base 10. The address fills two pieces, hence at most six may come before it.
      p -= length;
      if (piece > 6) return std::nullopt;
      std::size_t numbers_seen = 0;
      while (p < in.size()) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (in[p] == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (p >= in.size() || !is_ascii_digit(in[p])) return std::nullopt;
        while (p < in.size() && is_ascii_digit(in[p])) {
          const unsigned number = static_cast<unsigned>(in[p] - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            // A number that began with 0 may not go on, so "0" is accepted and "01" is refused.
            return std::nullopt;
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two decimal numbers share one piece: 1.2 becomes 1 * 0x100 + 2 = 0x0102. The index
        // therefore moves on only after the second and fourth numbers.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (p < in.size() && in[p] == ':') {
      ++p;
      // A single trailing colon is refused. In "1::" the second colon is still ahead at this
      // point, and the next round reads it as the compression.
      if (p >= in.size()) return std::nullopt;
    } else if (p < in.size()) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // Moves the pieces after "::" to the end, last one first, and the zeros swap into the gap. For
    // "1::2", compress is 2 and piece is 3, so one swap exchanges address[2] with address[7],
    // giving 1, six zeros, 2.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    // Without "::" all eight pieces must be written out.
    return std::nullopt;
  }
  return address;
}

void append_ipv6(SecureString& out, const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is written "::".
  std::size_t best_start = 8, best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    // The strict comparison keeps the earlier of two equal runs, and starting from length 1 leaves
    // a lone zero piece written as "0".
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += '[';
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best_start) {
      // After an earlier piece its own ':' is already written, so one more completes the "::". For
      // 1:0:0:2:0:0:0:3 the later, longer run wins and the text is 1:0:0:2::3.
      out += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    char digits[4];
    std::size_t n = 0;
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned d = (static_cast<unsigned>(address[i]) >> shift) & 15u;
      // Leading zeros are dropped, but the last digit is always written: 0x00a0 gives "a0" and 0
      // gives "0".
      if (d != 0 || started || shift == 0) {
        digits[n++] = kHex[d];
        started = true;
      }
    }
    out.append(digits, n);
    if (i != 7) out += ':';
  }
  out += ']';
}

// --- domains

const UIDNA* uts46() {
  // Opened once, on first use, and shared by later calls. A failed opening is remembered as null,
  // and idna_to_ascii then refuses every name.
  static const UIDNA* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status);
    return U_SUCCESS(status) ? idna : nullptr;
  }();
  return instance;
}

// Error bits that the URL rules leave unchecked: empty labels and the DNS
// lengths (VerifyDnsLength off) and hyphen placement (CheckHyphens off).
constexpr std::uint32_t kIgnoredIdnaErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                             UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                             UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

std::optional<SecureString> idna_to_ascii(std::string_view domain) {
  const UIDNA* idna = uts46();
  // The size limit keeps the length and the doubled buffer size below within the int32_t that ICU
  // takes.
  if (idna == nullptr || domain.size() > 0x7FFFFFF) return std::nullopt;
  SecureString out;
  out.resize(domain.size() * 2 + 32);
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                                  static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      // On overflow ICU reports the length it needs, so the second attempt has room. Status and
      // info are set up afresh each time because ICU does nothing when handed a failed status.
      out.resize(static_cast<std::size_t>(length));
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return std::nullopt;
}

}  // namespace

bool ends_in_a_number(std::string_view text) noexcept {
  if (!text.empty() && text.back() == '.') {
    if (text.size() == 1) return false;
    text.remove_suffix(1);
  }
  const std::size_t dot = text.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? text : text.substr(dot + 1);
  if (last.empty()) return false;
  bool digits = true;
  for (char c : last) digits = digits && is_ascii_digit(c);
  // The digit test is not redundant: "09" is no valid octal number, yet it must count as numeric
  // so that append_host refuses the host instead of taking it for a domain.
  return digits || parse_ipv4_number(last).has_value();
}

// Nothing is appended to out until the host has been accepted, so a refusal leaves it as it was.
std::optional<UrlHostKind> append_host(SecureString& out, std::string_view text, bool special) {
  if (!text.empty() && text.front() == '[') {
    if (text.size() < 2 || text.back() != ']') return std::nullopt;
    const auto address = parse_ipv6(text.substr(1, text.size() - 2));
    if (!address) return std::nullopt;
    append_ipv6(out, *address);
    return UrlHostKind::Ipv6;
  }
  if (!special) {
    for (char c : text) {
      if (is_forbidden_host_code_point(c)) return std::nullopt;
    }
    append_encoded(out, text, kC0ControlSet);
    return text.empty() ? UrlHostKind::Empty : UrlHostKind::Opaque;
  }
  // Percent-decoding first: "%41" and "A" name the same host.
  SecureString decoded;
  // domain may point into decoded, which therefore has to live until the conversion is done.
  std::string_view domain = text;
  if (text.find('%') != std::string_view::npos) {
    decoded.reserve(text.size());
    append_percent_decoded(decoded, text);
    domain = decoded.view();
  }
  auto ascii = url_domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  // The check has to follow decoding and IDNA, since both can bring in forbidden characters: "%2F"
  // decodes to '/', and a full-width solidus is mapped to it.
  for (char c : ascii->view()) {
    if (is_forbidden_domain_code_point(c)) return std::nullopt;
  }
  // Tested on the ASCII form, so full-width digits, which IDNA maps to ordinary ones, are also
  // read as an address.
  if (ends_in_a_number(ascii->view())) {
    const auto address = parse_ipv4(ascii->view());
    if (!address) return std::nullopt;
    append_ipv4(out, *address);
    return UrlHostKind::Ipv4;
  }
  out.append(ascii->view());
  return UrlHostKind::Domain;
}

}  // namespace url_detail

std::optional<SecureString> url_domain_to_ascii(std::string_view domain) {
  // Ill-formed UTF-8 would decode to U+FFFD, which IDNA refuses.
  if (!is_valid_utf8(domain)) return std::nullopt;
  std::optional<SecureString> ascii;
  // An ASCII name is only lower-cased, its "xn--" labels included: the URL
  // rules leave an ASCII label that is not valid IDNA as it stands.
  if (is_ascii(domain)) {
    ascii.emplace(domain);
    for (char& c : *ascii) c = url_detail::ascii_lower(c);
  } else {
    ascii = url_detail::idna_to_ascii(domain);
  }
  // A name can become empty in processing, for example one made only of soft hyphens, and the
  // empty-label error is among those ignored above.
  if (!ascii || ascii->empty()) return std::nullopt;
  return ascii;
}

std::optional<SecureString> url_parse_special_host(std::string_view text) {
  SecureString out;
  if (!url_detail::append_host(out, text, true)) return std::nullopt;
  return out;
}

}  // namespace tolvane
