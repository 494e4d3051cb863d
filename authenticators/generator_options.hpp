#pragma once
// What the password generator is asked for. Its own header, so the request's
// payload record can hold it without the generator itself.

#include <cstdint>
#include <optional>

#include "support/secure_memory.hpp"

namespace tolvane::authenticators {

enum class GeneratorType : std::uint8_t { random, pin, diceware };

// Each type reads its own members and ignores the others, invalid or not:
// random reads `length` (12 to 128) and the five switches, pin reads `length`
// (4 to 64), diceware reads `dicewareWords` (3 to 12) and `dicewareSeparator`
// (one space when absent; at most 16 UTF-16 units, no control character,
// empty allowed). The separator is part of the password, so it is wiping
// storage.
struct GeneratorOptions {
  GeneratorType generatorType = GeneratorType::random;
  std::optional<std::uint64_t> length;
  bool lowercase = false;
  bool uppercase = false;
  bool numbers = false;
  bool symbols = false;
  bool ambiguous = false;  // true keeps the look-alikes "lI10O"
  std::optional<std::uint64_t> dicewareWords;
  std::optional<SecureString> dicewareSeparator;
};

}  // namespace tolvane::authenticators
