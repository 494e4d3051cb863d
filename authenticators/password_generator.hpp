#pragma once
// New secrets for the user: a random password from chosen character classes, a
// numeric PIN, or a passphrase of words from the fixed list.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "authenticators/uniform_choice.hpp"
#include "support/errors.hpp"
#include "support/json/json_value.hpp"
#include "support/result.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::authenticators {

enum class GeneratorType : std::uint8_t { random, pin, diceware };

// What to generate. Each type reads its own members and ignores the others,
// invalid or not: random reads `length` (12 to 128) and the five switches, pin
// reads `length` (4 to 64), diceware reads `dicewareWords` (3 to 12) and
// `dicewareSeparator` (one space when absent; at most 16 UTF-16 units, no
// control character, empty allowed).
struct GeneratorOptions {
  GeneratorType generatorType = GeneratorType::random;
  std::optional<std::uint64_t> length;
  bool lowercase = false;
  bool uppercase = false;
  bool numbers = false;
  bool symbols = false;
  bool ambiguous = false;  // true keeps the look-alikes "lI10O"
  std::optional<std::uint64_t> dicewareWords;
  std::optional<std::string_view> dicewareSeparator;
};

// The object {alphabetSize, entropyBits, length, password, type}, or
// invalid_generator_options for every refusal. The words are drawn from the
// operating system's random source; when it fails, internal_failure.
Result<JsonValue, ApiError> generate_password(const GeneratorOptions& options);
// The same with the words drawn from `source`.
Result<JsonValue, ApiError> generate_password(const GeneratorOptions& options, RandomSource& source);

// `count` characters, each a uniform choice among the bytes of `alphabet`;
// invalid_generator_options for an empty alphabet, internal_failure when the
// source fails.
Result<SecureString, ApiError> random_string_from_charset(std::size_t count, std::string_view alphabet,
                                                          RandomSource& source);

}  // namespace tolvane::authenticators
