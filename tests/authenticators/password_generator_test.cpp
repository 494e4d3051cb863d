// The password generator: the uniform choice checked word by word with a
// scripted source, the option rules through generate_password, the entropy
// figures against Python, and the word list itself.

#include "authenticators/password_generator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "authenticators/scripted_words.hpp"
#include "authenticators/word_list.hpp"
#include "crypto/outside_tool.hpp"
#include "crypto/test_hex.hpp"
#include "support/api_errors.hpp"
#include "support/crypto/hash.hpp"
#include "support/json/json_writer.hpp"
#include "support/random_source.hpp"

namespace tolvane::authenticators {
namespace {

using test::ScriptedWords;

// One flag switches all four character classes together; passing false gives a blank start on
// which the entropy test sets classes one by one.
GeneratorOptions random_options(std::uint64_t length, bool all, bool ambiguous) {
  GeneratorOptions o;
  o.generatorType = GeneratorType::random;
  o.length = length;
  o.lowercase = o.uppercase = o.numbers = o.symbols = all;
  o.ambiguous = ambiguous;
  return o;
}

// The length is optional so that a row can leave it unset, which must be refused rather than
// replaced by a default.
GeneratorOptions pin_options(std::optional<std::uint64_t> length) {
  GeneratorOptions o;
  o.generatorType = GeneratorType::pin;
  o.length = length;
  return o;
}

// Without a separator the member is left untouched, so the generator's own default applies. An
// empty string is different: it is stored and joins the words with nothing between them.
GeneratorOptions diceware_options(std::optional<std::uint64_t> words,
                                  std::optional<std::string_view> separator = std::nullopt) {
  GeneratorOptions o;
  o.generatorType = GeneratorType::diceware;
  o.dicewareWords = words;
  if (separator) o.dicewareSeparator.emplace(*separator);
  return o;
}

// Needs a successful result, so callers assert that first. The text is copied into a string that
// does not depend on the result's lifetime.
std::string password_of(const Result<JsonValue, ApiError>& result) {
  return std::string(result->find("password")->as_string()->view());
}

// Each expected bound is the largest multiple of n that fits in 32 bits. For 10 that is
// 4,294,967,295 less its remainder 5, giving 4,294,967,290; for 864 the remainder is 831.
TEST(UniformChoice, RejectionBounds) {
  EXPECT_EQ(rejection_bound(10), 4'294'967'290u);
  EXPECT_EQ(rejection_bound(864), 4'294'966'464u);
  EXPECT_EQ(rejection_bound(8), 4'294'967'288u);  // 2^32 - 8: the top eight are redrawn too
  EXPECT_EQ(rejection_bound(1), 4'294'967'295u);
  // A bound that is a multiple of n leaves equally many accepted words for each remainder, which
  // is what makes the choice uniform.
  for (const std::uint32_t n : {8u, 10u, 83u, 88u, 864u}) EXPECT_EQ(rejection_bound(n) % n, 0u) << n;
}

// Words just below the bound are taken (mod n), words at or above it are
// redrawn; a sampler that took every word mod n would give 0 for the bound
// itself and fail here.
TEST(UniformChoice, ScriptedWordsAtAndBelowTheBound) {
  for (const std::uint32_t n : {8u, 10u, 83u, 88u, 864u}) {
    const std::uint32_t bound = rejection_bound(n);
    // The first read takes three words: bound is rejected, bound - 1 gives n - 1 and bound - n
    // gives 0. The open first place then rejects UINT32_MAX and bound in turn and ends with 5 mod
    // n.
    ScriptedWords source({bound, bound - 1, bound - n, UINT32_MAX, bound, 5});
    const std::optional<ChoiceList> choices = uniform_choices(source, 3, n);
    ASSERT_TRUE(choices);
    EXPECT_EQ(*choices, (ChoiceList{5 % n, n - 1, 0})) << n;
    // One read for the three, then one per round of rejections.
    EXPECT_EQ(source.reads, (std::vector<std::size_t>{3, 1, 1, 1})) << n;
    // The script must be consumed exactly; a leftover word would mean that a rejection was
    // skipped.
    EXPECT_TRUE(source.used_up());
  }
}

TEST(UniformChoice, RejectedWordsAreRedrawnTogether) {
  const std::uint32_t bound = rejection_bound(10);
  // Five words are read first, and places 0 and 2 are rejected while 1, 3 and 12 give 1, 3 and 2.
  // The second read brings 44, which gives 4 for place 0, and another rejection for place 2; the
  // third read fills that with 7. Accepted places keep their values throughout.
  ScriptedWords source({bound, 1, UINT32_MAX, 3, 12, 44, bound + 1, 7});
  const std::optional<ChoiceList> choices = uniform_choices(source, 5, 10);
  ASSERT_TRUE(choices);
  EXPECT_EQ(*choices, (ChoiceList{4, 1, 7, 3, 2}));
  EXPECT_EQ(source.reads, (std::vector<std::size_t>{5, 2, 1}));
}

TEST(UniformChoice, SourceFailureGivesNothing) {
  // The only word is rejected, so the failure comes on the redraw; the second source below already
  // runs short on the first read.
  ScriptedWords source({rejection_bound(10)});
  EXPECT_FALSE(uniform_choices(source, 1, 10));
  ScriptedWords short_source({1, 2});
  EXPECT_FALSE(uniform_choices(short_source, 3, 10));
}

// A failing source fails the request; no password is made of a partial draw.
TEST(PasswordGenerator, SourceFailureIsAnInternalFailure) {
  ScriptedWords empty({});
  auto pin = generate_password(pin_options(4), empty);
  ASSERT_FALSE(pin);
  EXPECT_EQ(pin.error().code, "internal_failure");
  ScriptedWords short_source({1, 2, 3});
  auto words = generate_password(diceware_options(4), short_source);
  ASSERT_FALSE(words);
  EXPECT_EQ(words.error().code, "internal_failure");
}

// Word i picks position i, so a password as long as the alphabet spells it out in order. Without
// ambiguous characters l, I, O, 0 and 1 drop out, leaving 25 + 24 + 8 + 26 = 83 of the 88.
TEST(PasswordGenerator, AlphabetOrder) {
  std::vector<std::uint32_t> positions(88);
  for (std::uint32_t i = 0; i < 88; ++i) positions[i] = i;
  ScriptedWords without(positions);
  const auto plain = generate_password(random_options(83, true, false), without);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(password_of(plain), "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789!@#$%^&*()_+-=[]{}|;:,.<>?");
  ScriptedWords with(positions);
  const auto all = generate_password(random_options(88, true, true), with);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(password_of(all),
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!@#$%^&*()_+-=[]{}|;:,.<>?");
  EXPECT_EQ(with.reads, std::vector<std::size_t>{88});
}

TEST(PasswordGenerator, ScriptedPinAndWords) {
  // The third word equals the bound and is redrawn. The fifth, 4,294,967,289, is the highest
  // accepted word and puts 9 in the third place, while 10 wraps to 0 in the fourth.
  ScriptedWords digits({0, 9, rejection_bound(10), 10, 4'294'967'289u});
  const auto pin = generate_password(pin_options(4), digits);
  ASSERT_TRUE(pin.ok());
  EXPECT_EQ(password_of(pin), "0990");
  EXPECT_EQ(digits.reads, (std::vector<std::size_t>{4, 1}));

  // 863 is the last index and 864 wraps to the first word. The fourth entry is never read, because
  // none of the first three is rejected.
  ScriptedWords words({0, 863, 864, rejection_bound(864)});
  const auto phrase = generate_password(diceware_options(3, "\xC4\x85"), words);  // "ą"
  ASSERT_TRUE(phrase.ok());
  // The literal is split because the letters a and c are hex digits and would otherwise be taken
  // into the \x85 escape.
  EXPECT_EQ(password_of(phrase),
            "account\xC4\x85yourself\xC4\x85"
            "account");
  // The two-byte separator counts as 1, so the length is 24 although the text has 26 bytes.
  EXPECT_EQ(*phrase->find("length")->as_unsigned(), 7u + 1 + 8 + 1 + 7);
  EXPECT_EQ(words.reads, std::vector<std::size_t>{3});
}

// Compares the whole JSON text, so an added, missing or renamed member fails too. The entropy is 3
// * log2(864), about 29.26, rounded down to 29.
TEST(PasswordGenerator, ResultObject) {
  ScriptedWords words({1, 2, 3});
  const auto phrase = generate_password(diceware_options(3), words);
  ASSERT_TRUE(phrase.ok());
  EXPECT_EQ(
      to_json_text(phrase.value()).view(),
      R"({"alphabetSize":864,"entropyBits":29,"length":22,"password":"action active activity","type":"diceware"})");
}

// Every option edge with the answer: the type, alphabet size, length and
// entropy of the result, or the refusal.
TEST(PasswordGenerator, OptionEdges) {
  struct Row {
    const char* name;
    GeneratorOptions options;
    std::uint64_t alphabet;  // 0: refused
    // 0 here means the length is not compared, as in the diceware rows, where it depends on the
    // words drawn.
    std::uint64_t length = 0;
    std::uint64_t entropy = 0;
  };
  // The callback switches on the members a row is about; all others keep their defaults.
  auto random_with = [](std::optional<std::uint64_t> length, auto&& set) {
    GeneratorOptions o;
    o.generatorType = GeneratorType::random;
    o.length = length;
    set(o);
    return o;
  };
  auto lower = [](GeneratorOptions& o) { o.lowercase = true; };
  // The rows at 2^32 + 12 and 2^32 + 3 would turn into the valid 12 and 3 if a count were cut to
  // 32 bits before the range check. The astral rows show that the separator limit counts UTF-16
  // units: 14 + 2 = 16 passes, 15 + 2 = 17 does not.
  const Row rows[] = {
      {"random 11", random_with(11, lower), 0},
      {"random 129", random_with(129, lower), 0},
      {"random no length", random_with(std::nullopt, lower), 0},
      {"random 2^32+12", random_with((std::uint64_t{1} << 32) + 12, lower), 0},
      {"random 2^64-1", random_with(UINT64_MAX, lower), 0},
      {"random 12", random_with(12, lower), 25, 12, 55},
      {"random 128", random_with(128, lower), 25, 128, 594},
      {"random no class", random_with(20, [](GeneratorOptions&) {}), 0},
      {"random no class, ambiguous", random_with(20, [](GeneratorOptions& o) { o.ambiguous = true; }), 0},
      {"random digits", random_with(20, [](GeneratorOptions& o) { o.numbers = true; }), 8, 20, 60},
      {"random lower, ambiguous", random_with(20, [](GeneratorOptions& o) { o.lowercase = o.ambiguous = true; }), 26,
       20, 94},
      {"random all 20", random_options(20, true, false), 83, 20, 127},
      {"random, diceware members ignored",
       random_with(12,
                   [](GeneratorOptions& o) {
                     o.symbols = true;
                     // 99 words and a separator of tabs would both be refused for diceware, so
                     // acceptance shows that they are not looked at here.
                     o.dicewareWords = 99;
                     o.dicewareSeparator.emplace("\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t");
                   }),
       26, 12, 56},
      {"pin 3", pin_options(3), 0},
      {"pin 65", pin_options(65), 0},
      {"pin no length", pin_options(std::nullopt), 0},
      {"pin 4", pin_options(4), 10, 4, 13},
      {"pin 64", pin_options(64), 10, 64, 212},
      {"pin, class members ignored",
       [] {
         GeneratorOptions o = pin_options(6);
         o.lowercase = o.symbols = o.ambiguous = true;
         // Zero words is refused for diceware but has no effect on a PIN, whose alphabet stays at
         // 10 despite the classes set above.
         o.dicewareWords = 0;
         return o;
       }(),
       10, 6, 19},
      {"diceware no words", diceware_options(std::nullopt), 0},
      {"diceware 0", diceware_options(0), 0},
      {"diceware 2", diceware_options(2), 0},
      {"diceware 13", diceware_options(13), 0},
      {"diceware 2^32+3", diceware_options((std::uint64_t{1} << 32) + 3), 0},
      {"diceware 12", diceware_options(12, ""), 864, 0, 117},
      {"diceware 16 units", diceware_options(3, "0123456789abcdef"), 864, 0, 29},
      {"diceware 17 units", diceware_options(3, "0123456789abcdefg"), 0},
      {"diceware astral counts 2", diceware_options(3, "0123456789abcd\xF0\x9F\x94\x91"), 864, 0, 29},
      {"diceware astral past 16", diceware_options(3, "0123456789abcde\xF0\x9F\x94\x91"), 0},
      {"diceware tab", diceware_options(3, "\t"), 0},
      {"diceware line feed", diceware_options(3, "-\n-"), 0},
      {"diceware NUL", diceware_options(3, std::string_view("\0", 1)), 0},
      {"diceware DEL", diceware_options(3, "\x7F"), 0},
      {"diceware U+0085", diceware_options(3, "\xC2\x85"), 0},
      {"diceware U+009F", diceware_options(3, "\xC2\x9F"), 0},
      {"diceware U+00A0", diceware_options(3, "\xC2\xA0"), 864, 0, 29},
      {"diceware ill-formed", diceware_options(3, "\xC4"), 0},
      {"diceware, random members ignored",
       [] {
         GeneratorOptions o = diceware_options(3);
         // A length of 0 is below what the random and PIN types accept, yet must not matter for
         // diceware.
         o.length = 0;
         return o;
       }(),
       864, 0, 29},
  };
  for (const Row& row : rows) {
    // The system source will do, since nothing compared below depends on which characters or words
    // are drawn.
    const auto result = generate_password(row.options, system_random_source());
    if (row.alphabet == 0) {
      ASSERT_FALSE(result.ok()) << row.name;
      EXPECT_EQ(result.error(), api_errors::invalid_generator_options) << row.name;
      // A refused result has no members to look up, so the checks below must be skipped.
      continue;
    }
    ASSERT_TRUE(result.ok()) << row.name;
    EXPECT_EQ(*result->find("alphabetSize")->as_unsigned(), row.alphabet) << row.name;
    EXPECT_EQ(*result->find("entropyBits")->as_unsigned(), row.entropy) << row.name;
    const std::string password = password_of(result);
    if (row.length != 0) {
      EXPECT_EQ(*result->find("length")->as_unsigned(), row.length) << row.name;
      // Bytes equal characters here because the random and PIN alphabets are plain ASCII.
      EXPECT_EQ(password.size(), row.length) << row.name;
    }
  }
}

TEST(PasswordGenerator, DicewareDefaultsToOneSpace) {
  const auto phrase = generate_password(diceware_options(5), system_random_source());
  ASSERT_TRUE(phrase.ok());
  const std::string password = password_of(phrase);
  std::istringstream in(password);
  int words = 0;
  for (std::string word; std::getline(in, word, ' '); ++words) {
    // binary_search needs a sorted list, which the WordList test checks.
    EXPECT_TRUE(std::binary_search(kWordList.begin(), kWordList.end(), word)) << word;
  }
  EXPECT_EQ(words, 5);
  EXPECT_EQ(*phrase->find("length")->as_unsigned(), password.size());
}

// entropyBits for every reachable pair of alphabet size and count, against
// Python's floor(count * math.log2(size)).
TEST(PasswordGenerator, EntropyAgainstPython) {
  // The pairs in the script hold each class's size with and without ambiguous characters. Their
  // order must match the mask bits in the loop further down: lowercase, uppercase, numbers,
  // symbols.
  const std::optional<std::string> table = tolvane::test::run_python(R"(
import math
sizes = set()
for mask in range(1, 16):
    for ambiguous in (False, True):
        size = 0
        for bit, (full, kept) in enumerate(((26, 25), (26, 24), (10, 8), (26, 26))):
            if mask >> bit & 1:
                size += full if ambiguous else kept
        sizes.add(size)
for size in sorted(sizes):
    for count in range(12, 129):
        print(size, count, math.floor(count * math.log2(size)))
for count in range(4, 65):
    print(10, count, math.floor(count * math.log2(10)))
for count in range(3, 13):
    print(864, count, math.floor(count * math.log2(864)))
)");
  ASSERT_TRUE(table);
  // Size 10 arises both from numbers with ambiguous characters and from PINs, so counts 12 to 64
  // are printed twice. The figures are equal, and the map keeps one entry for each pair.
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t> expected;
  std::istringstream in(*table);
  for (std::uint64_t size, count, bits; in >> size >> count >> bits;) expected[{size, count}] = bits;

  std::set<std::pair<std::uint64_t, std::uint64_t>> reached;
  // A failed ASSERT leaves only this lambda, not the test, so the loops carry on; the pair is then
  // not recorded by that call.
  auto check = [&](const GeneratorOptions& options, std::uint64_t count) {
    const auto result = generate_password(options, system_random_source());
    ASSERT_TRUE(result.ok());
    const std::uint64_t size = *result->find("alphabetSize")->as_unsigned();
    const auto it = expected.find({size, count});
    ASSERT_NE(it, expected.end()) << size << " x " << count;
    EXPECT_EQ(*result->find("entropyBits")->as_unsigned(), it->second) << size << " x " << count;
    reached.insert(it->first);
  };
  // Starts at 1 because a request with no character class is refused.
  for (unsigned mask = 1; mask < 16; ++mask) {
    for (const bool ambiguous : {false, true}) {
      for (std::uint64_t count = 12; count <= 128; ++count) {
        GeneratorOptions o = random_options(count, false, ambiguous);
        o.lowercase = (mask & 1u) != 0;
        o.uppercase = (mask & 2u) != 0;
        o.numbers = (mask & 4u) != 0;
        o.symbols = (mask & 8u) != 0;
        check(o, count);
      }
    }
  }
  for (std::uint64_t count = 4; count <= 64; ++count) check(pin_options(count), count);
  for (std::uint64_t count = 3; count <= 12; ++count) check(diceware_options(count), count);
  // Only pairs found in the table are recorded, so equal sizes mean that every row Python printed
  // was reached.
  EXPECT_EQ(reached.size(), expected.size());
}

TEST(WordList, IsTheStoredList) {
  std::string joined;
  for (const std::string_view word : kWordList) {
    EXPECT_GE(word.size(), 3u);
    EXPECT_LE(word.size(), 14u);
    EXPECT_EQ(word.find_first_not_of("abcdefghijklmnopqrstuvwxyz"), std::string_view::npos) << word;
    // Each word, the last included, ends in a line feed; the digest below depends on this exact
    // form.
    joined.append(word).push_back('\n');
  }
  EXPECT_TRUE(std::is_sorted(kWordList.begin(), kWordList.end()));
  // Comparing neighbours finds every duplicate only because the list is sorted, as checked just
  // above.
  EXPECT_EQ(std::adjacent_find(kWordList.begin(), kWordList.end()), kWordList.end());
  // The digest fixes every word and its position. An edit that keeps the list sorted and free of
  // duplicates still fails here, and would change which word an index stands for.
  EXPECT_EQ(tolvane::test::tohex(crypto::sha256(as_bytes(joined))),
            "0664af6f2562eb8ba5357f7fea1d30ba965f05f11e43fd09d3f89f03ea55827b");
}

}  // namespace
}  // namespace tolvane::authenticators
