// Neither the analysis nor the reuse check leaves a password, a username, a
// one-time-code secret or a password digest in memory it gives back.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "probe/released_memory.hpp"
#include "security/health_analysis.hpp"
#include "security/reuse_check.hpp"
#include "security_test_support.hpp"
#include "support/crypto/hash.hpp"

namespace tolvane::security {
namespace {

// The probe looks for these exact byte runs, so each is long and unlike ordinary text. A chance
// match in unrelated freed memory is then very improbable.
constexpr std::string_view kPassword = "probe-password:Zq8#vW3!mK9@xT2$";
constexpr std::string_view kHistoryPassword = "probe-history:Lr5%nB7^cD1&yH4*";
constexpr std::string_view kUsername = "probe-user:aurelia.montgomery@example.org";
constexpr std::string_view kTotpSecret = "JBSGN6XAOFBG8DMNEWKCX0GGSXQU8KBSQTUALKPFKI0YVHJS";

// Builds three items. Items a and b share the same login, so kPassword is used twice. Item c has
// as its current password the one that a and b keep in their history, so both the reuse and the
// history comparisons have something to find.
std::string vault_items() {
  // The object is left without its closing brace, because each copy below adds its own id and then
  // closes it.
  const std::string login = R"({"name":"Mail","username":")" + std::string(kUsername) + R"(","password":")" +
                            std::string(kPassword) + R"(","passwordHistory":[{"password":")" +
                            std::string(kHistoryPassword) + R"("}],"totps":[{"secret":")" + std::string(kTotpSecret) +
                            R"("},{"secret":"GEZDGNBV"}],)" +
                            R"("urls":[{"url":"https://mail.example"},{"url":"http://www.mail.example"}])";
  return "[" + login + R"(,"id":"a"},)" + login + R"(,"id":"b","updatedAt":"2020-01-01T00:00:00Z"},)" +
         R"({"id":"c","password":")" + std::string(kHistoryPassword) + R"(","username":")" + std::string(kUsername) +
         R"(","url":"https://mail.example"}])";
}

// The first two checks keep the searches from passing on an empty or incomplete recording: some
// blocks must have been released, and the record must not have overflowed. A digest is looked for
// as raw bytes, not as hex text.
void expect_no_secret(const tolvane::testing::ReleasedBytes& released) {
  EXPECT_GT(released.blocks(), 0u);
  EXPECT_FALSE(released.overflowed());
  for (const std::string_view secret : {kPassword, kHistoryPassword, kUsername, kTotpSecret}) {
    EXPECT_FALSE(released.holds(secret)) << secret;
    const auto digest = crypto::sha256(as_bytes(secret));
    EXPECT_FALSE(released.holds(std::span<const std::uint8_t>(digest))) << "digest of " << secret;
  }
}

TEST(ReleasedSecrets, AnalysisLeavesNone) {
  // The vault is built before the recording starts, so memory freed while parsing its JSON is not
  // counted against the analysis.
  const core::TolvaneVaultPlaintext vault = testing::document(vault_items());
  (void)load_security_intelligence();
  bool reported = false;
  // The report is local to the lambda and is destroyed before recording ends, so its own memory is
  // searched too. The flag carries the outcome out, and without it an analysis that failed early
  // could pass for one that leaves nothing behind.
  const auto released = tolvane::testing::released_during([&] {
    const auto report = analyze_security(vault, {{}, 1767225600000, {}, {}}, UtcDateTime{0});
    reported = report.ok() && testing::reread(*report).find("issues")->as_array()->size() == 3;
  });
  EXPECT_TRUE(reported);
  expect_no_secret(released);
}

TEST(ReleasedSecrets, ReuseCheckLeavesNone) {
  const core::TolvaneVaultPlaintext vault = testing::document(vault_items());
  std::size_t matches = 0;
  const auto released = tolvane::testing::released_during([&] {
    // With no current item given, both a and b match kPassword. Item c does not, since its
    // password is the history one, which gives the count of 2 below. Only that count leaves the
    // lambda, and the result is released while recording still runs.
    const auto found = check_password_reuse(vault, kPassword, std::nullopt);
    matches = found.ok() ? found->size() : 0;
  });
  EXPECT_EQ(matches, 2u);
  expect_no_secret(released);
}

// A generated vault with every finding kind the data set allows: the report
// text holds none of its passwords, usernames or one-time-code secrets.
TEST(ReleasedSecrets, ReportTextHoldsNoSecret) {
  std::string items = "[";
  std::vector<std::string> secrets;
  const char* hosts[] = {"https://www.adobe.com", "http://accounts.nintendo.com", "linkedin.com",
                         "https://site.example"};
  for (int i = 0; i < 40; ++i) {
    // Multiples of 5 share one password, the other multiples of 3 get a keyboard run, and the rest
    // get their own: item 1 has "pw-7919-Zr#".
    const std::string password =
        i % 5 == 0 ? "shared-pw-QX7!" : (i % 3 == 0 ? "qwertyzuiop" : "pw-" + std::to_string(i * 7919) + "-Zr#");
    const std::string username = "user-" + std::to_string(i % 4) + "@mail.invalid";
    const std::string secret = "SECRETBASE32X" + std::string(1, static_cast<char>('A' + i % 26)) + "QQ";
    secrets.push_back(password);
    secrets.push_back(username);
    secrets.push_back(secret);
    if (i) items += ",";
    // The history entry is built from i + 1, so it can equal the next item's current password:
    // item 0 remembers "pw-7919-Zr#", which item 1 uses. Expiry days run from 1 to 9, and only odd
    // items carry a one-time-code secret.
    items += R"({"id":"i)" + std::to_string(i) + R"(","name":"Item )" + std::to_string(i % 7) + R"(","username":")" +
             username + R"(","password":")" + password + R"(","url":")" + hosts[i % 4] +
             R"(","updatedAt":"2020-01-01T00:00:00Z","expiresAt":"2026-01-0)" + std::to_string(1 + i % 9) +
             R"(T00:00:00Z","passwordHistory":[{"password":"pw-)" + std::to_string((i + 1) * 7919) + R"(-Zr#"}])" +
             (i % 2 ? R"(,"totps":[{"secret":")" + secret + R"("}])" : std::string()) + "}";
  }
  items += "]";
  std::vector<std::pair<SecureString, std::uint64_t>> compromised;
  // Marks item i1 as compromised by its id. No password is passed here, only the id and a count.
  compromised.emplace_back(SecureString("i1"), 3);
  const auto report = analyze_security(testing::document(items), {compromised, 1767225600000, {}, {}}, UtcDateTime{0});
  ASSERT_TRUE(report.ok());
  const std::string text = testing::text_of(*report);
  for (const char* kind :
       {"compromised-password", "compromised-domain", "weak", "reused", "password-history-reuse", "insecure-url",
        "missing-totp", "passkey-available", "expired", "expiring-soon", "fragmented-account", "stale"}) {
    EXPECT_NE(text.find(std::string("\"") + kind + "\""), std::string::npos) << kind;
  }
  for (const std::string& secret : secrets) EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

// The probe does see what an ordinary container leaves behind.
TEST(ReleasedSecrets, ProbeSeesAnUnwipedDigest) {
  // The digest is copied into a std::string because 32 bytes are too many for the in-object buffer
  // of the common standard libraries. The copy therefore lives on the heap and is freed unwiped
  // when the lambda ends.
  const auto released = tolvane::testing::released_during([] {
    const auto digest = crypto::sha256(as_bytes(kPassword));
    const std::string copy(as_text(digest).data(), digest.size());
    EXPECT_EQ(copy.size(), digest.size());
  });
  // Computed again because the lambda's digest is out of scope. A hit here gives meaning to the
  // misses that expect_no_secret demands.
  const auto digest = crypto::sha256(as_bytes(kPassword));
  EXPECT_TRUE(released.holds(std::span<const std::uint8_t>(digest)));
}

}  // namespace
}  // namespace tolvane::security
