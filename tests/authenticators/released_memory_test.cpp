// Nothing of a one-time-code key or a generated password is left in memory the
// services give back to the heap: the normalised secret, the key bytes, the
// MAC and the password text are all wiped on release.

#include "probe/released_memory.hpp"

#include <gtest/gtest.h>

#include <string>

#include "authenticators/password_generator.hpp"
#include "authenticators/totp.hpp"
#include "authenticators/totp_test_support.hpp"
#include "support/crypto/mac.hpp"
#include "support/random_source.hpp"

namespace tolvane::authenticators {
namespace {

using testing::released_during;

// Base32 of `bytes` without padding, for the fixture's key.
std::string base32(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string out;
  std::uint32_t bits = 0;
  int pending = 0;
  for (const char c : bytes) {
    bits = bits << 8 | static_cast<unsigned char>(c);
    for (pending += 8; pending >= 5; pending -= 5) out += kAlphabet[(bits >> (pending - 5)) & 31];
  }
  if (pending > 0) out += kAlphabet[(bits << (5 - pending)) & 31];
  return out;
}

TEST(ReleasedMemory, TotpLeavesNoKeyNormalisedSecretOrMac) {
  const std::string key = "released-memory probe key: 7e1f0c99a2";
  const std::string plain = base32(key);
  std::string loose;  // lower case in groups of four, so the plain form is only made inside
  for (std::size_t i = 0; i < plain.size(); ++i) {
    if (i > 0 && i % 4 == 0) loose += ' ';
    loose += plain[i] >= 'A' && plain[i] <= 'Z' ? static_cast<char>(plain[i] - 'A' + 'a') : plain[i];
  }
  const JsonValue config = test::json(R"({"secret":")" + loose + R"(","algorithm":"SHA512"})");
  const std::uint64_t at = 1'234'567'890;
  std::array<std::uint8_t, 8> counter{};
  for (std::size_t i = 0; i < 8; ++i) counter[i] = static_cast<std::uint8_t>((at / 30) >> (56 - 8 * i));
  const Result<SecureBytes, CoreError> computed = crypto::hmac(crypto::HashKind::Sha512, as_bytes(key), counter);
  ASSERT_TRUE(computed);
  const SecureBytes& mac = *computed;

  bool ok = false;
  const auto released = released_during([&] { ok = generate_totp_code(config, at).ok(); });
  EXPECT_TRUE(ok);
  EXPECT_GT(released.blocks(), 0u);
  EXPECT_FALSE(released.overflowed());
  EXPECT_FALSE(released.holds(key));
  EXPECT_FALSE(released.holds(plain.substr(0, 24)));
  EXPECT_FALSE(released.holds(std::span<const std::uint8_t>(mac.data(), 24)));

  // The failure paths after decoding, too.
  const JsonValue bad_digits = test::json(R"({"secret":")" + loose + R"(","digits":7})");
  const JsonValue bad_algorithm = test::json(R"({"secret":")" + loose + R"(","algorithm":"MD5"})");
  const auto refused = released_during(
      [&] { ok = !generate_totp_code(bad_digits, at).ok() && !generate_totp_code(bad_algorithm, at).ok(); });
  EXPECT_TRUE(ok);
  EXPECT_FALSE(refused.holds(key));
  EXPECT_FALSE(refused.holds(plain.substr(0, 24)));
}

TEST(ReleasedMemory, GeneratorLeavesNoPassword) {
  for (const GeneratorType type : {GeneratorType::random, GeneratorType::pin, GeneratorType::diceware}) {
    GeneratorOptions options;
    options.generatorType = type;
    options.length = type == GeneratorType::pin ? 64 : 128;
    options.lowercase = options.uppercase = options.numbers = options.symbols = true;
    options.dicewareWords = 12;
    std::string password;
    password.reserve(512);  // no allocation inside the probe
    const auto released = released_during([&] {
      const auto result = generate_password(options, system_random_source());
      if (result) password.assign(result->find("password")->as_string()->view());
    });
    ASSERT_GE(password.size(), 24u);
    EXPECT_FALSE(released.holds(std::string_view(password).substr(0, 24)));
    EXPECT_FALSE(released.holds(std::string_view(password).substr(password.size() - 24)));
  }
}

}  // namespace
}  // namespace tolvane::authenticators
