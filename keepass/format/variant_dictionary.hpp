#pragma once
// The typed key/value dictionary of KDBX 4 headers (KDF parameters, public
// custom data).

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "support/result.hpp"

namespace tolvane::keepass {

// One value, by its type byte: 0x04 UInt32, 0x05 UInt64, 0x08 Bool, 0x0C Int32,
// 0x0D Int64, 0x18 String, 0x42 ByteArray.
using VariantDictionaryValue = std::variant<std::uint32_t, std::uint64_t, bool, std::int32_t, std::int64_t, std::string,
                                            std::vector<std::uint8_t>>;

// Keys are unique; a repeated key keeps its last value.
using VariantDictionary = std::unordered_map<std::string, VariantDictionaryValue>;

struct VariantDictionaryError {
  enum class Kind { InvalidVersion, InvalidValueType, MissingKey, MistypedValue, NotTerminated, UnexpectedEof };

  Kind kind = Kind::UnexpectedEof;
  std::uint16_t version = 0;    // InvalidVersion
  std::uint8_t value_type = 0;  // InvalidValueType
  std::string key;              // MissingKey, MistypedValue

  friend bool operator==(const VariantDictionaryError&, const VariantDictionaryError&) = default;
};

Result<VariantDictionary, VariantDictionaryError> parse_variant_dictionary(std::span<const std::uint8_t> bytes);

// Lookups of one kind; no conversion between kinds. A missing key gives
// MissingKey, a value of another kind MistypedValue, each with the key.
Result<const std::vector<std::uint8_t>*, VariantDictionaryError> variant_dictionary_get_bytes(
    const VariantDictionary& dictionary, const std::string& key);
Result<std::uint32_t, VariantDictionaryError> variant_dictionary_get_u32(const VariantDictionary& dictionary,
                                                                         const std::string& key);
Result<std::uint64_t, VariantDictionaryError> variant_dictionary_get_u64(const VariantDictionary& dictionary,
                                                                         const std::string& key);

std::string format_variant_dictionary_error(const VariantDictionaryError& error);

}  // namespace tolvane::keepass
