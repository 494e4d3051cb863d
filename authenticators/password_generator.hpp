#pragma once
// New secrets for the user: a random password from chosen character classes, a
// numeric PIN, or a passphrase of words from the fixed list.

#include <cstddef>
#include <string_view>

#include "authenticators/generator_options.hpp"
#include "authenticators/uniform_choice.hpp"
#include "support/errors.hpp"
#include "support/json/json_value.hpp"
#include "support/result.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::authenticators {

// The object {alphabetSize, entropyBits, length, password, type}, or
// invalid_generator_options for every refusal. The words are drawn from
// `source`; when it fails, internal_failure.
Result<JsonValue, ApiError> generate_password(const GeneratorOptions& options, RandomSource& source);

// `count` characters, each a uniform choice among the bytes of `alphabet`;
// invalid_generator_options for an empty alphabet, internal_failure when the
// source fails.
Result<SecureString, ApiError> random_string_from_charset(std::size_t count, std::string_view alphabet,
                                                          RandomSource& source);

}  // namespace tolvane::authenticators
