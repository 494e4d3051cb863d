/*
 * Turns a request for a password, PIN or passphrase into a JSON object holding the secret and its
 * strength. The public entry point picks one of three makers by type, and each checks its options
 * before anything is drawn, so a refused request uses up no randomness. The two character forms
 * share random_string_from_charset, while the passphrase picks its words itself. All of them draw
 * positions through draw_choices and end in generated, which works out the entropy.
 */
#include "authenticators/password_generator.hpp"

#include <array>
#include <cmath>

#include "authenticators/word_list.hpp"
#include "support/api_errors.hpp"
#include "support/text.hpp"

namespace tolvane::authenticators {
namespace {

using namespace std::string_view_literals;

constexpr std::string_view kLowercase = "abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kUppercase = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view kDigits = "0123456789";
constexpr std::string_view kSymbols = "!@#$%^&*()_+-=[]{}|;:,.<>?";

// The characters left out unless `ambiguous`: "lI10O".
constexpr bool is_look_alike(char c) noexcept { return c == 'l' || c == 'I' || c == '1' || c == '0' || c == 'O'; }

constexpr std::size_t kMaxSeparatorUnits = 16;

// `count` uniform choices among `n`; internal_failure when the source fails
// (nothing is made of a partial draw).
Result<ChoiceList, ApiError> draw_choices(RandomSource& source, std::size_t count, std::size_t n) {
  // The cast narrows to 32 bits and n must be above zero. Callers here pass the word count or the
  // size of an alphabet already found non-empty.
  std::optional<ChoiceList> choices = uniform_choices(source, count, static_cast<std::uint32_t>(n));
  if (!choices) return fail(api_errors::bridge_failed);
  return std::move(*choices);
}

bool in_range(const std::optional<std::uint64_t>& value, std::uint64_t low, std::uint64_t high) {
  return value && *value >= low && *value <= high;
}

// The scalar count of a separator that passes, or nothing: ill-formed text, a
// control character (U+0000-U+001F, U+007F-U+009F) or more than 16 UTF-16 units.
std::optional<std::size_t> separator_scalars(std::string_view separator) {
  // Validity is tested first because the loop below dereferences each decoded code point without a
  // check. Units and scalars differ beyond U+FFFF: eight such characters use all 16 units but
  // count as 8 scalars.
  if (!is_valid_utf8(separator) || utf16_length(separator) > kMaxSeparatorUnits) return std::nullopt;
  std::size_t scalars = 0;
  for (std::size_t at = 0; at < separator.size(); ++scalars) {
    const char32_t c = *next_code_point(separator, at);
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return std::nullopt;
  }
  return scalars;
}

JsonValue generated(SecureString password, std::uint64_t length, std::string_view type, std::uint64_t alphabet_size,
                    std::uint64_t count) {
  // Entropy is count times log2 of the alphabet size, rounded down. Six words out of 864 give 6 *
  // 9.75 = 58.5, reported as 58; a separator adds nothing, since it is not random.
  const double bits = static_cast<double>(count) * std::log2(static_cast<double>(alphabet_size));
  JsonObject::Members members;  // in name order
  members.reserve(5);
  members.emplace_back("alphabetSize", alphabet_size);
  members.emplace_back("entropyBits", static_cast<std::uint64_t>(std::floor(bits)));
  members.emplace_back("length", length);
  members.emplace_back("password", std::move(password));
  members.emplace_back("type", type);
  return JsonObject::from_members(std::move(members));
}

Result<JsonValue, ApiError> random_password(const GeneratorOptions& options, RandomSource& source) {
  if (!in_range(options.length, 12, 128)) return fail(api_errors::invalid_generator_options);
  // Room for all four groups: 26 + 26 + 10 + 26 = 88. Without the five look-alikes at most 83
  // places are filled. A longer group needs a larger array, as the loop below does not check the
  // size.
  std::array<char, 88> characters{};
  std::size_t size = 0;
  for (const auto& [chosen, group] : {std::pair{options.lowercase, kLowercase},
                                      {options.uppercase, kUppercase},
                                      {options.numbers, kDigits},
                                      {options.symbols, kSymbols}}) {
    if (!chosen) continue;
    for (const char c : group) {
      if (options.ambiguous || !is_look_alike(c)) characters[size++] = c;
    }
  }
  // With no group chosen this view is empty, and random_string_from_charset refuses it. Characters
  // are drawn from the joined groups, so a chosen group is not certain to appear in the password.
  const std::string_view alphabet(characters.data(), size);
  Result<SecureString, ApiError> password = random_string_from_charset(*options.length, alphabet, source);
  if (!password) return fail(password.error());
  return generated(std::move(password.value()), *options.length, "random", alphabet.size(), *options.length);
}

Result<JsonValue, ApiError> pin(const GeneratorOptions& options, RandomSource& source) {
  if (!in_range(options.length, 4, 64)) return fail(api_errors::invalid_generator_options);
  // All ten digits are used whatever `ambiguous` says, and the result is text, so leading zeros
  // stay.
  Result<SecureString, ApiError> password = random_string_from_charset(*options.length, kDigits, source);
  if (!password) return fail(password.error());
  return generated(std::move(password.value()), *options.length, "pin", kDigits.size(), *options.length);
}

Result<JsonValue, ApiError> passphrase(const GeneratorOptions& options, RandomSource& source) {
  if (!options.dicewareWords) return fail(api_errors::invalid_generator_options);
  // Borrows the text from `options` or from a literal, so no further copy of the separator is made
  // here.
  const std::string_view separator = options.dicewareSeparator ? options.dicewareSeparator->view() : " "sv;
  if (!in_range(options.dicewareWords, 3, 12)) return fail(api_errors::invalid_generator_options);
  const std::optional<std::size_t> separator_length = separator_scalars(separator);
  if (!separator_length) return fail(api_errors::invalid_generator_options);

  const std::size_t count = *options.dicewareWords;
  const Result<ChoiceList, ApiError> drawn = draw_choices(source, count, kWordCount);
  if (!drawn) return fail(drawn.error());
  const ChoiceList& choices = drawn.value();
  // The words are ASCII, so their bytes are their scalars.
  std::size_t word_bytes = 0;
  for (const std::uint32_t choice : choices) word_bytes += kWordList[choice].size();
  SecureString password;
  // Reserves the exact byte size, so the appends below need not move the half-built secret to a
  // larger buffer. The count is at least 3 here, so count - 1 cannot wrap.
  password.reserve(word_bytes + (count - 1) * separator.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) password.append(separator);
    password.append(kWordList[choices[i]]);
  }
  // The reported length is in scalars, not bytes: three five-letter words joined by a two-byte "é"
  // take 19 bytes but have length 17.
  const std::uint64_t length = word_bytes + (count - 1) * *separator_length;
  return generated(std::move(password), length, "diceware", kWordCount, count);
}

}  // namespace

Result<SecureString, ApiError> random_string_from_charset(std::size_t count, std::string_view alphabet,
                                                          RandomSource& source) {
  // Must come before the draw, which takes a remainder by the alphabet's size and would divide by
  // zero.
  if (alphabet.empty()) return fail(api_errors::invalid_generator_options);
  const Result<ChoiceList, ApiError> drawn = draw_choices(source, count, alphabet.size());
  if (!drawn) return fail(drawn.error());
  const ChoiceList& choices = drawn.value();
  SecureString text(count, '\0');
  for (std::size_t i = 0; i < count; ++i) text[i] = alphabet[choices[i]];
  return text;
}

Result<JsonValue, ApiError> generate_password(const GeneratorOptions& options, RandomSource& source) {
  switch (options.generatorType) {
    case GeneratorType::random: return random_password(options, source);
    case GeneratorType::pin: return pin(options, source);
    case GeneratorType::diceware: return passphrase(options, source);
  }
  // Reached only when the enum holds a value outside its three enumerators.
  return fail(api_errors::invalid_generator_options);
}

}  // namespace tolvane::authenticators
