// The generator's draws from the real OS source: chi-square tests of single
// characters, adjacent pairs and words against the uniform distribution at
// significance 1e-9, each over enough draws that a sampler taking one byte
// per choice fails clearly (shown on the same data with such a sampler).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "authenticators/chi_square.hpp"
#include "authenticators/password_generator.hpp"
#include "authenticators/word_list.hpp"
#include "support/random.hpp"
#include "support/random_source.hpp"

namespace tolvane::authenticators {
namespace {

using test::chi_square_critical;
using test::chi_square_statistic;

constexpr double kAlpha = 1e-9;

TEST(ChiSquare, CriticalValues) {
  // One degree of freedom: the square of the normal quantile with 1e-9 in both tails.
  EXPECT_NEAR(chi_square_critical(1, kAlpha), 6.109410 * 6.109410, 1e-3);
  // Two degrees of freedom have the closed form -2 ln(alpha).
  EXPECT_NEAR(chi_square_critical(2, kAlpha), -2 * std::log(kAlpha), 1e-6);
  EXPECT_NEAR(chi_square_critical(9, 0.05), 16.919, 1e-3);
  EXPECT_NEAR(chi_square_critical(80, 0.01), 112.329, 1e-2);
}

std::string generated(const GeneratorOptions& options) {
  const auto result = generate_password(options, system_random_source());
  EXPECT_TRUE(result.ok());
  return result ? std::string(result->find("password")->as_string()->view()) : std::string();
}

// Counts of each alphabet position over `passwords`, and of each adjacent pair
// (first and second, third and fourth, ...).
struct Tally {
  std::vector<std::uint64_t> single;
  std::vector<std::uint64_t> pairs;
};

Tally tally(const std::vector<std::string>& passwords, std::string_view alphabet) {
  const std::size_t n = alphabet.size();
  Tally t{std::vector<std::uint64_t>(n), std::vector<std::uint64_t>(n * n)};
  for (const std::string& password : passwords) {
    for (std::size_t i = 0; i < password.size(); ++i) {
      const std::size_t at = alphabet.find(password[i]);
      EXPECT_NE(at, std::string_view::npos) << "outside the alphabet: " << password[i];
      if (at == std::string_view::npos) return t;
      ++t.single[at];
      if (i % 2 == 1) ++t.pairs[alphabet.find(password[i - 1]) * n + at];
    }
  }
  return t;
}

// The same number of choices made from one random byte each, mod n.
std::vector<std::uint64_t> one_byte_counts(std::size_t choices, std::size_t n) {
  std::vector<std::uint8_t> bytes(choices);
  EXPECT_TRUE(random_fill(bytes));
  std::vector<std::uint64_t> counts(n);
  for (const std::uint8_t b : bytes) ++counts[b % n];
  return counts;
}

void expect_uniform(const std::vector<std::uint64_t>& counts, const char* what) {
  for (std::size_t i = 0; i < counts.size(); ++i) EXPECT_GT(counts[i], 0u) << what << ": never drew " << i;
  const double critical = chi_square_critical(static_cast<double>(counts.size() - 1), kAlpha);
  EXPECT_LT(chi_square_statistic(counts), critical) << what;
}

void expect_one_byte_fails(std::size_t choices, std::size_t n, const char* what) {
  const double critical = chi_square_critical(static_cast<double>(n - 1), kAlpha);
  EXPECT_GT(chi_square_statistic(one_byte_counts(choices, n)), 2 * critical) << what;
}

TEST(GeneratorDistribution, RandomCharactersAndPairs) {
  const std::string_view alphabet =
      "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789!@#$%^&*()_+-=[]{}|;:,.<>?";
  GeneratorOptions options;
  options.length = 128;
  options.lowercase = options.uppercase = options.numbers = options.symbols = true;
  std::vector<std::string> passwords;
  for (int i = 0; i < 2500; ++i) passwords.push_back(generated(options));
  const Tally t = tally(passwords, alphabet);
  expect_uniform(t.single, "characters");
  expect_uniform(t.pairs, "adjacent pairs");
  expect_one_byte_fails(2500 * 128, alphabet.size(), "one byte per character");
}

TEST(GeneratorDistribution, PinDigits) {
  GeneratorOptions options;
  options.generatorType = GeneratorType::pin;
  options.length = 64;
  std::vector<std::string> pins;
  for (int i = 0; i < 8000; ++i) pins.push_back(generated(options));
  const Tally t = tally(pins, "0123456789");
  expect_uniform(t.single, "digits");
  expect_uniform(t.pairs, "adjacent digit pairs");
  expect_one_byte_fails(8000 * 64, 10, "one byte per digit");
}

TEST(GeneratorDistribution, Words) {
  GeneratorOptions options;
  options.generatorType = GeneratorType::diceware;
  options.dicewareWords = 12;
  options.dicewareSeparator.emplace("/");
  std::vector<std::uint64_t> counts(kWordCount);
  for (int i = 0; i < 20000; ++i) {
    const std::string phrase = generated(options);
    std::size_t start = 0;
    for (int w = 0; w < 12; ++w) {
      const std::size_t end = std::min(phrase.find('/', start), phrase.size());
      const auto it = std::lower_bound(kWordList.begin(), kWordList.end(), phrase.substr(start, end - start));
      ASSERT_TRUE(it != kWordList.end() && *it == phrase.substr(start, end - start)) << phrase;
      ++counts[static_cast<std::size_t>(it - kWordList.begin())];
      start = end + 1;
    }
  }
  expect_uniform(counts, "words");
  // One byte reaches only the first 256 words.
  const std::vector<std::uint64_t> one_byte = one_byte_counts(20000 * 12, kWordCount);
  EXPECT_EQ(std::count(one_byte.begin(), one_byte.end(), 0u), static_cast<std::ptrdiff_t>(kWordCount - 256));
}

}  // namespace
}  // namespace tolvane::authenticators
