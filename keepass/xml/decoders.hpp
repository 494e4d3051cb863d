#pragma once
// Value decoders of the KeePass XML document: each takes the text of an
// element or attribute as the reader delivers it and gives the value, or the
// message that ends the reading of the document.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "keepass/db/entry.hpp"
#include "keepass/db/ids.hpp"
#include "support/result.hpp"
#include "support/secure_memory.hpp"
#include "support/time.hpp"

namespace tolvane::keepass {

template <class T>
using Decoded = Result<T, std::string>;

// A timestamp with the form it was written in.
struct KeePassTimestamp {
  UtcDateTime time;
  bool base64_form = false;
  friend bool operator==(const KeePassTimestamp&, const KeePassTimestamp&) = default;
};

// The date-times a timestamp can name: 0001-01-01T00:00:00 to
// 9999-12-31T23:59:59, whole seconds, in both written forms.
inline constexpr std::int64_t kEarliestKeePassUnixSeconds = -62'135'596'800;
inline constexpr std::int64_t kLatestKeePassUnixSeconds = 253'402'300'799;

// True when the text is empty or only space, tab, carriage return, line feed.
bool is_xml_blank(std::string_view text) noexcept;

// Both forms lower-case the text (full Unicode mapping) and accept "0",
// "false", "1", "true"; the optional form also "null" (absent).
Decoded<bool> decode_flag(std::string_view text);
Decoded<std::optional<bool>> decode_optional_flag(std::string_view text);

// Decimal integers as written: an optional sign, then digits only.
Decoded<std::uint64_t> decode_unsigned(std::string_view text);
Decoded<std::int64_t> decode_signed(std::string_view text);

// "YYYY-MM-DDTHH:MM:SSZ", else standard base64 of 8 little-endian bytes: a
// signed count of seconds after 0001-01-01T00:00:00.
Decoded<KeePassTimestamp> decode_timestamp(std::string_view text);

// Standard base64 of exactly 16 bytes.
Decoded<UuidBytes> decode_uuid(std::string_view text);

Decoded<SecureBytes> decode_base64_data(std::string_view text);

// The decoded bytes when the text is standard base64, else the text.
KeePassCustomDataValue decode_custom_data_value(std::string_view text);

// "#" and six hexadecimal digits, seven bytes in all.
Decoded<KeePassColor> parse_color(std::string_view text);

// An attachment number; XML white space around it is ignored.
Decoded<std::uint64_t> decode_reference_number(std::string_view text);

// "missing field `UUID`", "duplicate field `UUID`".
std::string missing_field_error(std::string_view name);
std::string duplicate_field_error(std::string_view name);

}  // namespace tolvane::keepass
