#include "support/codec.hpp"

#include <algorithm>
#include <array>

namespace tolvane {
namespace {

constexpr std::string_view kStandardAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::string_view kLowerHexDigits = "0123456789abcdef";

// Maps a text byte to its digit value; kBad (high bit set) for every other byte,
// so one OR over a group of digits tells whether any of them was bad.
constexpr std::uint8_t kBad = 0xFF;
using DigitTable = std::array<std::uint8_t, 256>;

constexpr DigitTable make_table(std::string_view digits) {
  DigitTable table{};
  table.fill(kBad);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    table[static_cast<unsigned char>(digits[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}

constexpr DigitTable kStandardTable = make_table(kStandardAlphabet);
constexpr DigitTable kUrlTable = make_table(kUrlAlphabet);
constexpr DigitTable kLowerHexTable = make_table(kLowerHexDigits);
constexpr DigitTable kAnyCaseHexTable = [] {
  DigitTable table = make_table(kLowerHexDigits);
  for (std::size_t i = 10; i < 16; ++i) table[static_cast<unsigned char>('A' + i - 10)] = static_cast<std::uint8_t>(i);
  return table;
}();

std::uint8_t digit(const DigitTable& table, char c) { return table[static_cast<unsigned char>(c)]; }

// Writes the base64 of `in` to `out`, which holds its encoded length.
void encode_base64_into(ByteSpan in, std::string_view alphabet, bool pad, std::span<char> out) {
  const std::size_t whole = in.size() / 3;
  const std::size_t rest = in.size() % 3;
  std::size_t i = 0;
  std::size_t o = 0;
  for (; o < whole * 4; i += 3, o += 4) {
    const std::uint32_t group = std::uint32_t{in[i]} << 16 | std::uint32_t{in[i + 1]} << 8 | in[i + 2];
    out[o] = alphabet[group >> 18];
    out[o + 1] = alphabet[(group >> 12) & 0x3F];
    out[o + 2] = alphabet[(group >> 6) & 0x3F];
    out[o + 3] = alphabet[group & 0x3F];
  }
  if (rest != 0) {
    // The last one or two bytes, zero-extended to a group of three.
    const std::uint32_t group = std::uint32_t{in[i]} << 16 | (rest == 2 ? std::uint32_t{in[i + 1]} << 8 : 0);
    out[o] = alphabet[group >> 18];
    out[o + 1] = alphabet[(group >> 12) & 0x3F];
    if (rest == 2) out[o + 2] = alphabet[(group >> 6) & 0x3F];
    if (pad) {
      if (rest == 1) out[o + 2] = '=';
      out[o + 3] = '=';
    }
  }
}

// The text is written through a small buffer a block at a time and appended
// to storage reserved for all of it, so each byte of a long text is written
// once (sizing the text first would fill it with zeros before the symbols).
// The buffer may hold secret symbols and is wiped.
template <class Text>
Text encode_base64(ByteSpan in, std::string_view alphabet, bool pad) {
  constexpr std::size_t kBlockBytes = 3 * 1'024;
  const std::size_t rest = in.size() % 3;
  const std::size_t tail = rest == 0 ? 0 : (pad ? 4 : rest + 1);
  Text text;
  text.reserve(in.size() / 3 * 4 + tail);
  std::array<char, kBlockBytes / 3 * 4> block;
  for (std::size_t at = 0; at < in.size(); at += kBlockBytes) {
    const ByteSpan piece = in.subspan(at, std::min(kBlockBytes, in.size() - at));
    const std::size_t written = piece.size() / 3 * 4 + (piece.size() % 3 == 0 ? 0 : tail);
    encode_base64_into(piece, alphabet, pad, std::span<char>(block.data(), written));
    text.append(block.data(), written);
  }
  secure_wipe(block.data(), block.size());
  return text;
}

// The number of bytes that base64 symbols without padding stand for; none
// for a count of 1 modulo 4.
std::optional<std::size_t> symbols_size(std::size_t symbols) {
  if (symbols % 4 == 1) return std::nullopt;
  return symbols / 4 * 3 + (symbols % 4 == 0 ? 0 : symbols % 4 - 1);
}

// Decodes base64 symbols without padding into `out`, of symbols_size bytes.
// Refuses a byte outside the table and non-zero unused bits in the last
// symbol; with the count rule of symbols_size these make the accepted text the
// one canonical encoding of its bytes.
bool decode_symbols_into(std::string_view symbols, const DigitTable& table, std::span<std::uint8_t> out) {
  const std::size_t whole = symbols.size() / 4;
  const std::size_t rest = symbols.size() % 4;
  std::size_t i = 0;
  std::size_t o = 0;
  for (; i < whole * 4; i += 4, o += 3) {
    const std::uint8_t a = digit(table, symbols[i]);
    const std::uint8_t b = digit(table, symbols[i + 1]);
    const std::uint8_t c = digit(table, symbols[i + 2]);
    const std::uint8_t d = digit(table, symbols[i + 3]);
    if ((a | b | c | d) & 0x80) return false;
    const std::uint32_t group = std::uint32_t{a} << 18 | std::uint32_t{b} << 12 | std::uint32_t{c} << 6 | d;
    out[o] = static_cast<std::uint8_t>(group >> 16);
    out[o + 1] = static_cast<std::uint8_t>(group >> 8);
    out[o + 2] = static_cast<std::uint8_t>(group);
  }
  if (rest >= 2) {
    const std::uint8_t a = digit(table, symbols[i]);
    const std::uint8_t b = digit(table, symbols[i + 1]);
    const std::uint8_t c = rest == 3 ? digit(table, symbols[i + 2]) : 0;
    if ((a | b | c) & 0x80) return false;
    out[o] = static_cast<std::uint8_t>(a << 2 | b >> 4);
    if (rest == 2) {
      if (b & 0x0F) return false;
    } else {
      if (c & 0x03) return false;
      out[o + 1] = static_cast<std::uint8_t>((b & 0x0F) << 4 | c >> 2);
    }
  }
  return true;
}

std::optional<SecureBytes> decode_symbols(std::string_view symbols, const DigitTable& table) {
  const auto size = symbols_size(symbols.size());
  if (!size) return std::nullopt;
  SecureBytes bytes(*size);
  if (!decode_symbols_into(symbols, table, bytes)) return std::nullopt;
  return bytes;
}

// What decode_symbols accepts, checked without writing the bytes.
std::optional<std::size_t> symbols_decoded_size(std::string_view symbols, const DigitTable& table) {
  const auto size = symbols_size(symbols.size());
  if (!size) return std::nullopt;
  for (const char c : symbols) {
    if (digit(table, c) & 0x80) return std::nullopt;
  }
  const std::size_t rest = symbols.size() % 4;
  if (rest == 2 && (digit(table, symbols.back()) & 0x0F) != 0) return std::nullopt;
  if (rest == 3 && (digit(table, symbols.back()) & 0x03) != 0) return std::nullopt;
  return size;
}

// The symbols of a standard base64 text, its padding taken off; none when its
// length is not a multiple of 4.
std::optional<std::string_view> standard_symbols(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // At most two "=" close the text; any other "=" fails as a symbol outside the
  // alphabet, and a length of 0 modulo 4 fixes how many symbols the padding
  // may stand for.
  std::size_t symbols = text.size();
  if (text.ends_with("==")) {
    symbols -= 2;
  } else if (text.ends_with('=')) {
    symbols -= 1;
  }
  return text.substr(0, symbols);
}

// Finds the first rule that a refused standard base64 text breaks, in the
// order that base64_decode_checked documents.
Base64Error diagnose_base64(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0 && text[end - 1] == '=') --end;
  for (std::size_t i = 0; i < end; ++i) {
    if (digit(kStandardTable, text[i]) == kBad) {
      return {Base64Error::Kind::InvalidSymbol, static_cast<std::uint8_t>(text[i]), i, 0};
    }
  }
  const std::size_t padding = text.size() - end;
  if (padding > 2) return {Base64Error::Kind::InvalidPadding};
  if (end % 4 == 1) return {Base64Error::Kind::InvalidLength, 0, 0, text.size()};
  if (padding != (4 - end % 4) % 4) return {Base64Error::Kind::InvalidPadding};
  // Only the unused bits of the last symbol are left to be wrong.
  return {Base64Error::Kind::InvalidLastSymbol, static_cast<std::uint8_t>(text[end - 1]), end - 1, 0};
}

template <class Text>
Text encode_hex(ByteSpan bytes) {
  Text text(bytes.size() * 2, '\0');
  std::span<char> out(text.data(), text.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kLowerHexDigits[bytes[i] >> 4];
    out[2 * i + 1] = kLowerHexDigits[bytes[i] & 0x0F];
  }
  return text;
}

std::optional<SecureBytes> decode_hex(std::string_view text, const DigitTable& table) {
  if (text.size() % 2 != 0) return std::nullopt;
  SecureBytes bytes(text.size() / 2);
  std::span<std::uint8_t> out(bytes);
  for (std::size_t o = 0; o < out.size(); ++o) {
    const std::uint8_t high = digit(table, text[2 * o]);
    const std::uint8_t low = digit(table, text[2 * o + 1]);
    if ((high | low) & 0x80) return std::nullopt;
    out[o] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return bytes;
}

}  // namespace

std::string base64_encode(ByteSpan bytes) { return encode_base64<std::string>(bytes, kStandardAlphabet, true); }

std::optional<SecureBytes> base64_decode(std::string_view text) {
  const auto symbols = standard_symbols(text);
  if (!symbols) return std::nullopt;
  return decode_symbols(*symbols, kStandardTable);
}

std::optional<std::size_t> base64_decoded_size(std::string_view text) {
  const auto symbols = standard_symbols(text);
  if (!symbols) return std::nullopt;
  return symbols_decoded_size(*symbols, kStandardTable);
}

std::optional<std::size_t> base64url_decoded_size(std::string_view text) {
  return symbols_decoded_size(text, kUrlTable);
}

bool base64_decode_into(std::string_view text, std::span<std::uint8_t> out) {
  const auto symbols = standard_symbols(text);
  if (!symbols || symbols_size(symbols->size()) != out.size()) return false;
  return decode_symbols_into(*symbols, kStandardTable, out);
}

Result<SecureBytes, Base64Error> base64_decode_checked(std::string_view text) {
  if (auto bytes = base64_decode(text)) return std::move(*bytes);
  return fail(diagnose_base64(text));
}

std::string base64_error_message(const Base64Error& error) {
  switch (error.kind) {
    case Base64Error::Kind::InvalidSymbol:
      return "Invalid symbol " + std::to_string(error.symbol) + ", offset " + std::to_string(error.offset) + ".";
    case Base64Error::Kind::InvalidLength: return "Invalid input length: " + std::to_string(error.length);
    case Base64Error::Kind::InvalidLastSymbol:
      return "Invalid last symbol " + std::to_string(error.symbol) + ", offset " + std::to_string(error.offset) + ".";
    case Base64Error::Kind::InvalidPadding: break;
  }
  return "Invalid padding";
}

std::string base64url_encode(ByteSpan bytes) { return encode_base64<std::string>(bytes, kUrlAlphabet, false); }

std::optional<SecureBytes> base64url_decode(std::string_view text) {
  // "=" is not in the URL table, so padding anywhere is refused.
  return decode_symbols(text, kUrlTable);
}

bool base64url_decode_into(std::string_view text, std::span<std::uint8_t> out) {
  if (symbols_size(text.size()) != out.size()) return false;
  return decode_symbols_into(text, kUrlTable, out);
}

std::optional<std::size_t> base64url_decoded_size_of_length(std::size_t length) { return symbols_size(length); }

std::string hex_encode(ByteSpan bytes) { return encode_hex<std::string>(bytes); }

std::optional<SecureBytes> hex_decode(std::string_view text) { return decode_hex(text, kLowerHexTable); }

std::optional<SecureBytes> hex_decode_any_case(std::string_view text) { return decode_hex(text, kAnyCaseHexTable); }

SecureString base64_encode_secret(ByteSpan bytes) {
  return encode_base64<SecureString>(bytes, kStandardAlphabet, true);
}

SecureString base64url_encode_secret(ByteSpan bytes) { return encode_base64<SecureString>(bytes, kUrlAlphabet, false); }

SecureString hex_encode_secret(ByteSpan bytes) { return encode_hex<SecureString>(bytes); }

}  // namespace tolvane
