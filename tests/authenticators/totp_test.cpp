// One-time codes: the published vectors, the configuration rules in the order
// they are checked, the item lookup and the unbounded time.

#include "authenticators/totp.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "authenticators/otp_secret.hpp"
#include "authenticators/totp_test_support.hpp"
#include "support/api_errors.hpp"
#include "support/time.hpp"

namespace tolvane::authenticators {
namespace {

using test::json;
using test::text_of;
using test::totp_code;

// The ASCII seeds of RFC 6238 Appendix B, base32-encoded.
constexpr std::string_view kSeed20 = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
// The seeds repeat the digits 1234567890, cut at 32 bytes here and at 64 below. Sixteen characters
// carry ten bytes, so 48 characters give 30, and the final GEZA gives "12" with four bits to
// spare.
constexpr std::string_view kSeed32 = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZA";
constexpr std::string_view kSeed64 =
    "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNA";

// Both arguments are pasted in unescaped. `rest` must be empty or begin with a comma, and a
// control character in the secret has to be written as its JSON escape.
std::string config(std::string_view secret, std::string_view rest) {
  return std::string(R"({"secret":")") + std::string(secret) + "\"" + std::string(rest) + "}";
}

TEST(Totp, Rfc6238AppendixB) {
  struct Row {
    std::uint64_t t;
    const char* sha1;
    const char* sha256;
    const char* sha512;
  };
  // With the default period of 30, time 59 is counter 1. 1111111109 and 1111111111 lie on either
  // side of the step edge at 1111111110, so they use counters 37037036 and 37037037. 20000000000
  // no longer fits in 32 bits.
  const Row rows[] = {
      {59, "94287082", "46119246", "90693936"},         {1111111109, "07081804", "68084774", "25091201"},
      {1111111111, "14050471", "67062674", "99943326"}, {1234567890, "89005924", "91819424", "93441116"},
      {2000000000, "69279037", "90698825", "38618901"}, {20000000000, "65353130", "77737706", "47863826"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(totp_code(config(kSeed20, R"(,"digits":8,"algorithm":"SHA1")"), row.t), row.sha1) << row.t;
    EXPECT_EQ(totp_code(config(kSeed32, R"(,"digits":8,"algorithm":"SHA256")"), row.t), row.sha256) << row.t;
    EXPECT_EQ(totp_code(config(kSeed64, R"(,"digits":8,"algorithm":"SHA512")"), row.t), row.sha512) << row.t;
  }
}

// RFC 4226 Appendix D: counter c is reached by T = 30c and by 30c + 29; the six
// digits are the HOTP values, eight digits the truncated values' last eight.
TEST(Totp, Rfc4226AppendixD) {
  const char* const six[] = {"755224", "287082", "359152", "969429", "338314",
                             "254676", "287922", "162583", "399871", "520489"};
  // Both code lengths are remainders of these values: 1094287082 for counter 1 gives 94287082 with
  // eight digits and 287082 with six.
  const std::uint32_t truncated[] = {1284755224, 1094287082, 137359152, 1726969429, 1640338314,
                                     868254676,  1918287922, 82162583,  673399871,  645520489};
  for (std::uint64_t c = 0; c < 10; ++c) {
    char eight[9];
    std::snprintf(eight, sizeof eight, "%08u", truncated[c] % 100000000);
    for (const std::uint64_t t : {30 * c, 30 * c + 29}) {
      EXPECT_EQ(totp_code(config(kSeed20, ""), t), six[c]) << t;
      EXPECT_EQ(totp_code(config(kSeed20, R"(,"digits":8)"), t), eight) << t;
    }
  }
}

// Compares the whole JSON text, so a member added, lost or renamed fails the test as well as a
// wrong value. Time 59 leaves 30 - 59 % 30 = 1 second.
TEST(Totp, ResultObjectMembers) {
  const Result<JsonValue, ApiError> plain = generate_totp_code(json(config(kSeed20, "")), 59);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(
      text_of(plain.value()),
      R"({"code":"287082","generatedAtUnixSeconds":59,"label":null,"period":30,"remainingSeconds":1,"totpId":null})");
  // `id` and `label` come back as given, here a number and an object, while `issuer` is not passed
  // on. Time 0 starts a step, so the whole period of 60 remains.
  const Result<JsonValue, ApiError> named =
      generate_totp_code(json(config(kSeed20, R"(,"id":7,"label":{"a":[1,"x"]},"period":60,"issuer":5)")), 0);
  ASSERT_TRUE(named.ok());
  EXPECT_EQ(
      text_of(named.value()),
      R"({"code":"755224","generatedAtUnixSeconds":0,"label":{"a":[1,"x"]},"period":60,"remainingSeconds":60,"totpId":7})");
}

// The time stays an unsigned 64-bit number end to end: no wrap, no signed or
// floating step, remainingSeconds always 1 to period.
TEST(Totp, TimeTable) {
  struct Row {
    std::uint64_t t;
    std::uint64_t period;
    std::uint64_t remaining;
  };
  // The remainder is period - t % period, so a step edge gives the full period and not 0. 2^53 + 1
  // is the first whole number a double cannot hold, and 2^63 the first above the signed range.
  // UINT64_MAX % period is 15 for both periods, hence 30 - 15 = 15 and 60 - 15 = 45.
  const Row rows[] = {
      {0, 30, 30},
      {29, 30, 1},
      {30, 30, 30},
      {59, 30, 1},
      {60, 30, 30},
      {59, 60, 1},
      {(std::uint64_t{1} << 53) + 1, 30, 30 - ((std::uint64_t{1} << 53) + 1) % 30},
      {std::uint64_t{1} << 63, 30, 30 - (std::uint64_t{1} << 63) % 30},
      {UINT64_MAX, 30, 15},
      {UINT64_MAX, 60, 45},
  };
  for (const Row& row : rows) {
    const std::string text = config(kSeed20, R"(,"period":)" + std::to_string(row.period));
    const Result<JsonValue, ApiError> code = generate_totp_code(json(text), row.t);
    ASSERT_TRUE(code.ok()) << row.t;
    EXPECT_EQ(*code->find("generatedAtUnixSeconds")->as_unsigned(), row.t);
    EXPECT_EQ(*code->find("remainingSeconds")->as_unsigned(), row.remaining) << row.t;
    EXPECT_EQ(*code->find("period")->as_unsigned(), row.period);
  }
}

// Each configuration fault with the answer it gets, in the order of the checks:
// object, secret, digits and period, algorithm.
TEST(Totp, ConfigurationInCheckOrder) {
  const std::string config_error = "error: The TOTP configuration is invalid";
  const std::string secret_error = "error: The TOTP secret is invalid";
  const std::string algorithm_error = "error: The TOTP algorithm is invalid";
  struct Row {
    std::string config;
    std::string expected;
  };
  // These two come from the function under test; the RFC 4226 test pins the same calls at time 59
  // to 287082 and 94287082.
  const std::string ok6 = totp_code(config(kSeed20, ""), 59);
  const std::string ok8 = totp_code(config(kSeed20, R"(,"digits":8)"), 59);
  // Rows with two faults fix the order: digits 7 without a secret gets the secret error, digits 7
  // with MD5 the configuration error. A number counts as given when it is an unsigned 64-bit
  // integer: 18446744073709551615 is read and refused, while 18446744073709551616 does not fit and
  // falls back to six digits, as do -8 and 8.0.
  const std::vector<Row> rows = {
      {"[]", config_error},
      {"null", config_error},
      {R"("GEZDGNBV")", config_error},
      {R"({"digits":7})", secret_error},
      {R"({"secret":12,"digits":7})", secret_error},
      {R"({"secret":null})", secret_error},
      {config("", ""), secret_error},
      {config(" -\\t- ", ""), secret_error},
      {config("=GEZDGNBV", ""), secret_error},
      {config("G", ""), secret_error},
      {config("GEZDGNB0", R"(,"digits":7)"), secret_error},
      {config("\u00df", ""), secret_error},
      {config(kSeed20, R"(,"digits":7,"algorithm":"MD5")"), config_error},
      {config(kSeed20, R"(,"digits":18446744073709551615)"), config_error},
      {config(kSeed20, R"(,"period":0)"), config_error},
      {config(kSeed20, R"(,"period":45,"algorithm":"sha1")"), config_error},
      {config(kSeed20, R"(,"algorithm":"sha1")"), algorithm_error},
      {config(kSeed20, R"(,"algorithm":"")"), algorithm_error},
      {config(kSeed20, R"(,"algorithm":"SHA-1")"), algorithm_error},
      {config(kSeed20, R"(,"algorithm":"SHA1 ")"), algorithm_error},
      // Members of another kind take their defaults.
      {config(kSeed20, R"(,"algorithm":1)"), ok6},
      {config(kSeed20, R"(,"algorithm":null)"), ok6},
      {config(kSeed20, R"(,"digits":"8")"), ok6},
      {config(kSeed20, R"(,"digits":8.0)"), ok6},
      {config(kSeed20, R"(,"digits":8e0)"), ok6},
      {config(kSeed20, R"(,"digits":8.5)"), ok6},
      {config(kSeed20, R"(,"digits":-0)"), ok6},
      {config(kSeed20, R"(,"digits":-8)"), ok6},
      {config(kSeed20, R"(,"digits":18446744073709551616)"), ok6},
      {config(kSeed20, R"(,"digits":true)"), ok6},
      {config(kSeed20, R"(,"period":-30)"), ok6},
      {config(kSeed20, R"(,"period":"60")"), ok6},
      {config(kSeed20, R"(,"digits":8,"period":30,"algorithm":"SHA1")"), ok8},
  };
  for (const Row& row : rows) EXPECT_EQ(totp_code(row.config, 59), row.expected) << row.config;
}

// The request's own time wins; without one the clock is read.
TEST(Totp, TimeOfTheRequest) {
  // Zero is a time like any other and must not be taken for a missing one.
  EXPECT_EQ(totp_time(0), 0u);
  EXPECT_EQ(totp_time(UINT64_MAX), UINT64_MAX);
  const std::optional<std::uint64_t> now = totp_time(std::nullopt);
  ASSERT_TRUE(now);
  // The clock is read twice, inside totp_time and here, so a second may pass between the reads;
  // hence a tolerance and not equality.
  EXPECT_NEAR(static_cast<double>(*now), static_cast<double>(*current_unix_seconds()), 2.0);
}

// A code value below 10^(digits-1) keeps its leading zeros.
TEST(Totp, LeadingZerosKept) {
  // The value here is 7081804, one digit short of eight. The second call uses counter 7, whose
  // full truncated value 82162583 is already below 10^8.
  EXPECT_EQ(totp_code(config(kSeed20, R"(,"digits":8)"), 1111111109), "07081804");
  EXPECT_EQ(totp_code(config(kSeed20, R"(,"digits":8)"), 7 * 30), "82162583");
}

// Secrets the normalisation and decoding take apart, byte for byte.
TEST(OtpSecret, NormalizesInOnePass) {
  struct Row {
    std::string_view text;
    std::string_view plain;
  };
  // White space and hyphens are dropped, and the text ends at the first '=', so ab=cd gives AB.
  // Some literals are split because a hex escape in C++ takes in every hex digit that follows:
  // \xA0cd would be one escape.
  const Row rows[] = {
      {" gezd-gnbv\tGY3T\n", "GEZDGNBVGY3T"},
      {"ab=cd", "AB"},
      {"ab\xC2\xA0"
       "cd\xE3\x80\x80"
       "ef",
       "ABCDEF"},  // U+00A0, U+3000
      {"ab\xE2\x80\x8B"
       "cd",
       "AB\xE2\x80\x8B"
       "CD"},                      // U+200B is no White_Space
      {"\xC3\xA4x", "\xC3\xA4X"},  // only ASCII folds
      {"a\xFF"
       "b",
       "A\xFF"
       "B"},  // ill-formed bytes are kept
      {"==", ""},
  };
  for (const Row& row : rows) EXPECT_EQ(normalize_otp_secret(row.text).view(), row.plain) << row.text;
}

TEST(OtpSecret, DecodesBase32ByBytes) {
  EXPECT_EQ(decode_otp_secret("GEZDGNBV"), (SecureBytes{'1', '2', '3', '4', '5'}));
  // A is 0 and E is 4, so AE is 00000 00100: the first eight bits are 0x01 and two are left over.
  // AH ends in 00111 and differs in those two bits only, so it gives the same byte.
  EXPECT_EQ(decode_otp_secret("AE"), (SecureBytes{0x01}));
  EXPECT_EQ(decode_otp_secret("AH"), (SecureBytes{0x01}));  // spare bits are not tested
  EXPECT_EQ(decode_otp_secret("77"), (SecureBytes{0xFF}));
  EXPECT_EQ(decode_otp_secret("AEAQ"), (SecureBytes{0x01, 0x01}));
  // One character carries five bits, less than a byte, so no key comes out of it.
  EXPECT_FALSE(decode_otp_secret("A"));
  EXPECT_FALSE(decode_otp_secret(""));
  // The decoder expects text that is already normalised: it refuses the lower-case letter, '=',
  // '-' and the space, which normalize_otp_secret would have folded, cut at or dropped.
  for (const char bad : std::string_view("0189a=-_ \x80")) {
    EXPECT_FALSE(decode_otp_secret(std::string("AAAA") + bad + "AAA")) << bad;
  }
}

// Codes are computed on many threads at once (the operation takes no lock):
// every thread gets the published values.
TEST(Totp, ConcurrentCallsAgree) {
  const JsonValue sha1 = json(config(kSeed20, R"(,"digits":8)"));
  const JsonValue sha512 = json(config(kSeed64, R"(,"digits":8,"algorithm":"SHA512")"));
  std::vector<std::thread> threads;
  // One slot per thread, so no two threads write the same int and no lock is needed. The vector
  // must keep its size while they run.
  std::vector<int> wrong(8);
  for (std::size_t i = 0; i < wrong.size(); ++i) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < 500; ++k) {
        // A mismatch adds 1. The threads only count; the expectations run on the main thread after
        // the join.
        wrong[i] += test::code_or_error(generate_totp_code(sha1, 1111111109)) != "07081804";
        wrong[i] += test::code_or_error(generate_totp_code(sha512, 2000000000)) != "38618901";
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (const int w : wrong) EXPECT_EQ(w, 0);
}

// ---- the item form

constexpr std::string_view kItems = R"([
  "not an item",
  {"name":"no id"},
  {"id":5,"totp":{"secret":"GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"}},
  {"id":"plain","totp":{"secret":"GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ","label":"legacy"}},
  {"id":"trashed","deletedAt":null,"totp":{"secret":"GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"}},
  {"id":"trashed","totp":{"secret":"GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"}},
  {"id":"list","totps":[{"id":"a","secret":" ","label":"first"},{"id":"b","secret":"GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ","label":"second"},{"id":"b","secret":"GEZDGNBV"}],
   "totp":{"secret":"GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ","label":"legacy"}},
  {"id":"empty-list","totps":[],"totp":{"secret":"GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ","label":"legacy"}},
  {"id":"list-not-array","totps":{"id":"b"},"totp":{"secret":"GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ","label":"legacy"}},
  {"id":"null-legacy","totp":null},
  {"id":"no-config"},
  {"id":"dup","totp":{"secret":"GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ","label":"one"}},
  {"id":"dup","totp":{"secret":"GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ","label":"two"}}
])";

TEST(ItemTotp, ChoosesTheConfiguration) {
  const JsonValue items = json(kItems);
  struct Row {
    std::string_view item;
    std::optional<std::string_view> totp;
    std::string expected;  // the label of the configuration used, or the error
  };
  // Id 5 is stored as a number and does not match the text "5". The first item with the id
  // decides: `trashed` has a deletedAt member, even if null, and the second item of that name is
  // not tried. Without a requested id, `list` uses its first element and does not move on when
  // that secret is unusable. A requested id, the empty text included, is looked up in `totps` and
  // not in `totp`.
  const std::vector<Row> rows = {
      {"plain", std::nullopt, "\"legacy\""},
      {"5", std::nullopt, "error: The vault item was not found"},
      {"missing", std::nullopt, "error: The vault item was not found"},
      {"trashed", std::nullopt, "error: The vault item was not found"},
      {"list", std::nullopt, "error: The TOTP secret is invalid"},  // the first element, unusable
      {"list", "b", "\"second\""},
      {"list", "c", "error: The TOTP configuration was not found"},
      {"list", "", "error: The TOTP configuration was not found"},
      {"plain", "a", "error: The TOTP configuration was not found"},
      {"empty-list", std::nullopt, "\"legacy\""},
      {"empty-list", "a", "error: The TOTP configuration was not found"},
      {"list-not-array", std::nullopt, "\"legacy\""},
      {"list-not-array", "b", "error: The TOTP configuration was not found"},
      {"null-legacy", std::nullopt, "error: The TOTP configuration is invalid"},
      {"no-config", std::nullopt, "error: The TOTP configuration was not found"},
      {"dup", std::nullopt, "\"one\""},
  };
  for (const Row& row : rows) {
    const Result<JsonValue, ApiError> code = generate_item_totp(*items.as_array(), row.item, row.totp, 59);
    // The label tells which configuration was used. It is compared as JSON text, so the expected
    // labels carry quotes.
    const std::string got = code ? text_of(*code->find("label")) : "error: " + std::string(code.error().message);
    EXPECT_EQ(got, row.expected) << row.item << " / " << row.totp.value_or("(none)");
  }
}

TEST(ItemTotp, AddsTheRequestedItemId) {
  const JsonValue items = json(kItems);
  const Result<JsonValue, ApiError> code = generate_item_totp(*items.as_array(), "list", "b", UINT64_MAX);
  ASSERT_TRUE(code.ok());
  // The code must equal what the plain form gives for the same secret and time. Two elements have
  // the id b; the label shows that the first was used.
  EXPECT_EQ(
      text_of(code.value()),
      R"({"code":")" + test::totp_code(config(kSeed20, ""), UINT64_MAX) +
          R"(","generatedAtUnixSeconds":18446744073709551615,"itemId":"list","label":"second","period":30,"remainingSeconds":15,"totpId":"b"})");
  EXPECT_EQ(generate_item_totp(*items.as_array(), "missing", std::nullopt, 0).error(), api_errors::item_not_found);
  EXPECT_EQ(generate_item_totp(JsonArray{}, "plain", std::nullopt, 0).error(), api_errors::item_not_found);
}

}  // namespace
}  // namespace tolvane::authenticators
