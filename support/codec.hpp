#pragma once
// Strict text codecs for binary data.
//
// Decoders refuse anything but the canonical encoding: the decoded bytes must
// encode back to exactly the given text. No decoder skips white space.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/result.hpp"
#include "support/secure_memory.hpp"

namespace tolvane {

using ByteSpan = std::span<const std::uint8_t>;

// Standard base64 with "=" padding.
std::string base64_encode(ByteSpan bytes);
// The length of base64_encode's text for `bytes` bytes.
constexpr std::size_t base64_text_size(std::size_t bytes) { return (bytes + 2) / 3 * 4; }
std::optional<SecureBytes> base64_decode(std::string_view text);
// The same acceptance, for a text of exactly out.size() bytes, decoded into
// `out` (small values of a fixed size: no allocation). False for any other
// text; `out` then holds no meaning.
bool base64_decode_into(std::string_view text, std::span<std::uint8_t> out);

// Why a standard base64 text was refused, for callers that report it.
struct Base64Error {
  enum class Kind {
    InvalidSymbol,      // a byte outside the alphabet, or "=" before the end
    InvalidLength,      // the symbols before the padding cannot encode whole bytes
    InvalidLastSymbol,  // the last symbol carries non-zero unused bits
    InvalidPadding,     // missing, surplus or wrong amount of "="
  };
  Kind kind;
  std::uint8_t symbol = 0;  // the offending byte (InvalidSymbol, InvalidLastSymbol)
  std::size_t offset = 0;   // its position (InvalidSymbol, InvalidLastSymbol)
  std::size_t length = 0;   // the text's length (InvalidLength)
  friend bool operator==(const Base64Error&, const Base64Error&) = default;
};

// Same acceptance as base64_decode; a refusal says which rule failed first:
// symbols in text order, then the padding run (at most two "="), then the
// symbol count, then the amount of padding, then the last symbol's unused bits.
Result<SecureBytes, Base64Error> base64_decode_checked(std::string_view text);

// "Invalid symbol 32, offset 4.", "Invalid input length: 5",
// "Invalid last symbol 66, offset 1.", "Invalid padding".
std::string base64_error_message(const Base64Error& error);

// Unpadded base64url; "=" is refused.
std::string base64url_encode(ByteSpan bytes);
std::optional<SecureBytes> base64url_decode(std::string_view text);
// The same acceptance, decoded into `out`, which must be exactly the text's
// decoded size (a buffer reused across texts: no allocation). False for any
// other text; `out` then holds no meaning.
bool base64url_decode_into(std::string_view text, std::span<std::uint8_t> out);

// The decoded byte count of a text the matching decoder would accept, found
// without decoding; nothing when the decoder would refuse the text.
std::optional<std::size_t> base64_decoded_size(std::string_view text);
std::optional<std::size_t> base64url_decoded_size(std::string_view text);
// The decoded byte count of any unpadded base64url text of `length` symbols,
// from the length alone (the symbols are not looked at); nothing for a length
// no such text has.
std::optional<std::size_t> base64url_decoded_size_of_length(std::size_t length);

// Lower-case hexadecimal; the decoder accepts lower-case digits only.
std::string hex_encode(ByteSpan bytes);
std::optional<SecureBytes> hex_decode(std::string_view text);
// Hexadecimal in either letter case (digits of both cases may be mixed), for
// formats that were written by other programs.
std::optional<SecureBytes> hex_decode_any_case(std::string_view text);

// The same encoders for secret bytes (keys, tokens, decrypted attachments):
// the text lives in memory that is wiped when it is released.
SecureString base64_encode_secret(ByteSpan bytes);
SecureString base64url_encode_secret(ByteSpan bytes);
SecureString hex_encode_secret(ByteSpan bytes);

}  // namespace tolvane
