/*
 * Parses a version word followed by typed entries into a map, then answers lookups by key and
 * exact type. An offset moves through the bytes one entry at a time, and each length is checked
 * against the buffer before the bytes it covers are touched. The first failure ends the parse and
 * drops the entries gathered so far. Lookups work on the finished map and report an absent key and
 * a value of another type as separate errors, both carrying the key.
 */
#include "keepass/format/variant_dictionary.hpp"

#include "support/byte_cursor.hpp"
#include "support/text.hpp"

namespace tolvane::keepass {
namespace {

using Kind = VariantDictionaryError::Kind;

VariantDictionaryError error_of(Kind kind) { return VariantDictionaryError{kind, 0, 0, {}}; }

// The outcome of the read is dropped, so callers must pass at least sizeof(T) bytes. Signed types
// go through the unsigned read and a cast that keeps the bits: FF FF FF FF becomes -1 as
// std::int32_t.
template <class T>
T read_le(std::span<const std::uint8_t> bytes) {
  ByteReader r(bytes);
  if constexpr (sizeof(T) == 4) {
    std::uint32_t v = 0;
    (void)r.read_u32_le(v);
    return static_cast<T>(v);
  } else {
    std::uint64_t v = 0;
    (void)r.read_u64_le(v);
    return static_cast<T>(v);
  }
}

// Needs at + 4 <= bytes.size(), since subspan does not report a range that runs past the end.
std::uint32_t u32_at(std::span<const std::uint8_t> bytes, std::size_t at) {
  return read_le<std::uint32_t>(bytes.subspan(at, 4));
}

template <class T>
Result<T, VariantDictionaryError> get_kind(const VariantDictionary& dictionary, const std::string& key) {
  const auto it = dictionary.find(key);
  if (it == dictionary.end()) return fail(VariantDictionaryError{Kind::MissingKey, 0, 0, key});
  const T* value = std::get_if<T>(&it->second);
  if (value == nullptr) return fail(VariantDictionaryError{Kind::MistypedValue, 0, 0, key});
  return *value;
}

}  // namespace

Result<VariantDictionary, VariantDictionaryError> parse_variant_dictionary(std::span<const std::uint8_t> bytes) {
  const std::size_t len = bytes.size();
  if (len < 2) return fail(error_of(Kind::UnexpectedEof));
  // Low byte first: the bytes 00 01 give 0x0100, the one version accepted.
  const std::uint16_t version = static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
  if (version != 0x0100) return fail(VariantDictionaryError{Kind::InvalidVersion, version, 0, {}});

  VariantDictionary dictionary;
  std::size_t p = 2;
  // Lengths are 32-bit, so p + 9 + key length + value length cannot overflow a
  // 64-bit size.
  while (p + 9 < len) {
    // An entry is a type byte, a 32-bit key length, the key, a 32-bit value length and the value.
    // With p = 2, a one-byte key and a four-byte value, the key is at 7, the value length at 8,
    // the value at 12, and the next p is 16.
    const std::size_t key_len = u32_at(bytes, p + 1);
    if (p + 5 + key_len > len) return fail(error_of(Kind::UnexpectedEof));
    const std::uint8_t type = bytes[p];
    const std::size_t key_at = p + 5;
    if (key_at + key_len + 4 > len) return fail(error_of(Kind::UnexpectedEof));
    const std::size_t value_len = u32_at(bytes, key_at + key_len);
    const std::size_t value_at = key_at + key_len + 4;
    if (value_at + value_len > len) return fail(error_of(Kind::UnexpectedEof));
    const auto value = bytes.subspan(value_at, value_len);

    VariantDictionaryValue parsed;
    // A fixed-size type with any other length, a longer one included, is refused as UnexpectedEof.
    auto need = [&](std::size_t n) { return value_len == n; };
    switch (type) {
      case 0x04:
        if (!need(4)) return fail(error_of(Kind::UnexpectedEof));
        parsed = read_le<std::uint32_t>(value);
        break;
      case 0x05:
        if (!need(8)) return fail(error_of(Kind::UnexpectedEof));
        parsed = read_le<std::uint64_t>(value);
        break;
      case 0x08:
        if (!need(1)) return fail(error_of(Kind::UnexpectedEof));
        parsed = value[0] != 0;
        break;
      case 0x0C:
        if (!need(4)) return fail(error_of(Kind::UnexpectedEof));
        parsed = read_le<std::int32_t>(value);
        break;
      case 0x0D:
        if (!need(8)) return fail(error_of(Kind::UnexpectedEof));
        parsed = read_le<std::int64_t>(value);
        break;
      case 0x18: parsed = utf8_lossy(value); break;
      case 0x42: parsed = std::vector<std::uint8_t>(value.begin(), value.end()); break;
      // An unknown type fails the whole parse instead of being skipped, although its length is
      // known by now.
      default: return fail(VariantDictionaryError{Kind::InvalidValueType, 0, type, {}});
    }
    dictionary.insert_or_assign(utf8_lossy(bytes.subspan(key_at, key_len)), std::move(parsed));
    p = value_at + value_len;
  }
  // The loop ends once nine or fewer bytes remain, with p where the terminator belongs. Entries
  // that fill the buffer exactly leave p == len and no byte to test. A version and one zero byte,
  // three bytes in all, give an empty dictionary.
  if (p == len) return fail(error_of(Kind::NotTerminated));
  if (p > len) return fail(error_of(Kind::UnexpectedEof));
  if (bytes[p] != 0) return fail(error_of(Kind::NotTerminated));
  return dictionary;
}

// The pointer leads into `dictionary` and spares a copy; it holds only while that entry exists and
// is not overwritten.
Result<const std::vector<std::uint8_t>*, VariantDictionaryError> variant_dictionary_get_bytes(
    const VariantDictionary& dictionary, const std::string& key) {
  const auto it = dictionary.find(key);
  if (it == dictionary.end()) return fail(VariantDictionaryError{Kind::MissingKey, 0, 0, key});
  const auto* value = std::get_if<std::vector<std::uint8_t>>(&it->second);
  if (value == nullptr) return fail(VariantDictionaryError{Kind::MistypedValue, 0, 0, key});
  return value;
}

Result<std::uint32_t, VariantDictionaryError> variant_dictionary_get_u32(const VariantDictionary& dictionary,
                                                                         const std::string& key) {
  return get_kind<std::uint32_t>(dictionary, key);
}

Result<std::uint64_t, VariantDictionaryError> variant_dictionary_get_u64(const VariantDictionary& dictionary,
                                                                         const std::string& key) {
  return get_kind<std::uint64_t>(dictionary, key);
}

std::string format_variant_dictionary_error(const VariantDictionaryError& error) {
  switch (error.kind) {
    case Kind::InvalidVersion: return "Invalid variant dictionary version: " + std::to_string(error.version);
    case Kind::InvalidValueType: return "Invalid value type: " + std::to_string(error.value_type);
    case Kind::MissingKey: return "Missing key: " + error.key;
    case Kind::MistypedValue: return "Mistyped value: " + error.key;
    case Kind::NotTerminated: return "VariantDictionary did not end with null byte, when it should";
    case Kind::UnexpectedEof: return "Unexpected end of file while parsing VariantDictionary";
  }
  return {};
}

}  // namespace tolvane::keepass
