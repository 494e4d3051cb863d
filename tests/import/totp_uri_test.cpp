// One-time-password URIs: the edge cases of the format, and the codes of
// imported URIs against oathtool.

#include "import/totp_uri.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "authenticators/totp.hpp"
#include "core/document/validation.hpp"
#include "crypto/outside_tool.hpp"
#include "import/bitwarden_export.hpp"
#include "import/import_test_support.hpp"
#include "support/api_errors.hpp"
#include "support/json/json_writer.hpp"
#include "tests/support/no_reopening_bound.hpp"

namespace tolvane::imports {
namespace {

using testing::kFixedNow;
using testing::SequenceRandom;
using testing::text_of;

// The importer is checked from its text forms to working codes. A table compares the written entry
// or the error message for URIs and bare secrets, a second test counts the length limits in UTF-16
// units, and the last one sends URIs through the Bitwarden reader, the item check and the code
// generator and compares each code with the one oathtool prints. This secret is 16 valid Base32
// characters, so it serves as the accepted value wherever a case is about something else.
constexpr const char* kSecret = "JBFHX9CSUMMI2IFV";

// Cases that vary the scheme, the host or the text before them write the whole URI out instead.
std::string uri(std::string_view rest) { return "otpauth://totp/" + std::string(rest); }

// The entry's members as one line, for the table.
std::string shown(const Result<JsonObject, ApiError>& entry) {
  // Entries and errors become text so that the table needs one expected string per row. The
  // comparison is exact, so it also catches a member that should have been left out.
  if (!entry) return std::string("error: ") + std::string(entry.error().message);
  SecureString text;
  write_json(JsonValue(entry->clone()), text);
  return std::string(text.view());
}

// Each input is converted on its own, and the input text is printed when the result differs.
TEST(TotpUri, Table) {
  const std::string s = kSecret;
  // The label is decoded before it is split, so "ACME%3Aalice" gives the issuer ACME like a plain
  // colon, and an issuer parameter overrides that. A "+" stays a plus in the label but is a space
  // in the query, where "jbsw-y3dp%20ehpk+3pxp" loses its separators and is put in upper case. Of
  // two secret parameters the last counts. The scheme ignores case, while the host and the
  // parameter names do not. Digits are matched as text, so "06" is refused. A bare secret gives an
  // entry without an account name.
  const std::pair<std::string, std::string> cases[] = {
      {uri("ACME:alice?secret=" + s),
       R"({"accountName":"alice","algorithm":"SHA1","digits":6,"issuer":"ACME","period":30,"secret":")" + s + "\"}"},
      {uri("ACME:alice?secret=" + s + "&issuer=Other"),
       R"({"accountName":"alice","algorithm":"SHA1","digits":6,"issuer":"Other","period":30,"secret":")" + s + "\"}"},
      // No issuer anywhere: the member is left out, never null.
      {uri("alice?secret=" + s),
       R"({"accountName":"alice","algorithm":"SHA1","digits":6,"period":30,"secret":")" + s + "\"}"},
      // An empty issuer parameter stays empty.
      {uri("alice?secret=" + s + "&issuer="),
       R"({"accountName":"alice","algorithm":"SHA1","digits":6,"issuer":"","period":30,"secret":")" + s + "\"}"},
      {uri("ACME%3Aalice?secret=" + s),
       R"({"accountName":"alice","algorithm":"SHA1","digits":6,"issuer":"ACME","period":30,"secret":")" + s + "\"}"},
      {uri("ACME:%20alice?secret=" + s),
       R"({"accountName":"alice","algorithm":"SHA1","digits":6,"issuer":"ACME","period":30,"secret":")" + s + "\"}"},
      {uri("?secret=" + s), R"({"accountName":"","algorithm":"SHA1","digits":6,"period":30,"secret":")" + s + "\"}"},
      {uri("Caf%C3%A9%20Bar:b%2Bc+d?secret=" + s),
       R"({"accountName":"b+c+d","algorithm":"SHA1","digits":6,"issuer":"Café Bar","period":30,"secret":")" + s +
           "\"}"},
      {"OTPAUTH://totp/a?secret=" + s + "&algorithm=sha256&digits=8&period=60",
       R"({"accountName":"a","algorithm":"SHA256","digits":8,"period":60,"secret":")" + s + "\"}"},
      {uri("a?secret=jbsw-y3dp%20ehpk+3pxp"),
       R"({"accountName":"a","algorithm":"SHA1","digits":6,"period":30,"secret":")" + s + "\"}"},
      {uri("a?secret=abc&secret=" + s),
       R"({"accountName":"a","algorithm":"SHA1","digits":6,"period":30,"secret":")" + s + "\"}"},
      {uri("a?secret=" + s + "======"),
       R"({"accountName":"a","algorithm":"SHA1","digits":6,"period":30,"secret":")" + s + "======\"}"},
      {" jbsw y3dp ehpk 3pxp ", R"({"algorithm":"SHA1","digits":6,"period":30,"secret":")" + s + "\"}"},
      {"otpauth://TOTP/a?secret=" + s, "error: Only TOTP authentication URIs are supported"},
      {"otpauth://hotp/a?secret=" + s, "error: Only TOTP authentication URIs are supported"},
      {"otpauth://totp.example/a?secret=" + s, "error: Only TOTP authentication URIs are supported"},
      {"https://totp/a?secret=" + s, "error: An imported TOTP secret is invalid"},
      {" otpauth://totp/a?secret=" + s, "error: An imported TOTP secret is invalid"},
      {"otpauth://totp:x/a?secret=" + s, "error: An imported TOTP URI is invalid"},
      {uri("a%zz?secret=" + s), "error: An imported TOTP URI is invalid"},
      {uri("a%4?secret=" + s), "error: An imported TOTP URI is invalid"},
      {uri("a%FF?secret=" + s), "error: An imported TOTP URI is invalid"},
      {uri("a?secret="), "error: An imported TOTP URI has no secret"},
      {uri("a?Secret=" + s), "error: An imported TOTP URI has no secret"},
      {uri("a?secret=" + s + "&algorithm=MD5"), "error: An imported TOTP algorithm is unsupported"},
      {uri("a?secret=" + s + "&algorithm=SHA-1"), "error: An imported TOTP algorithm is unsupported"},
      {uri("a?secret=" + s + "&digits=06"), "error: An imported TOTP digit count is unsupported"},
      {uri("a?secret=" + s + "&period=15"), "error: An imported TOTP period is unsupported"},
      {uri("a?secret=" + s + "======="), "error: An imported TOTP secret is invalid"},
      {uri("a?secret=JBSW=Y3DP"), "error: An imported TOTP secret is invalid"},
      {uri("a?secret=JBSW1Y3DP"), "error: An imported TOTP secret is invalid"},
      {"", "error: An imported TOTP secret is invalid"},
      {"not a secret!", "error: An imported TOTP secret is invalid"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(shown(import_totp_uri(text)), want) << text;
}

TEST(TotpUri, LengthLimits) {
  // The head is 43 units long, so the filler is 8,192 - 43 - 2 = 8,147 letters and the astral
  // character supplies the last two units. The filler sits in a parameter the importer ignores, so
  // only the length can decide the outcome.
  const std::string head = "otpauth://totp/a?secret=" + std::string(kSecret) + "&x=";
  const std::string astral = "\xF0\x9F\x98\x80";  // two units
  // 8,192 units pass, counted with an astral character as two.
  const std::string at_limit = head + std::string(8'192 - head.size() - 2, 'x') + astral;
  EXPECT_TRUE(import_totp_uri(at_limit).ok());
  EXPECT_EQ(import_totp_uri(at_limit + "x").error(), api_errors::totp_uri_too_long);
  // 1,024 units before spaces and "-" are dropped.
  const std::string secret_1024 = std::string(1'016, ' ') + "JBSWY3DP";
  // 1,016 spaces and 8 letters make exactly 1,024 units, although only the 8 letters remain once
  // the spaces are dropped. The hyphen added next would be dropped as well, yet it makes 1,025 and
  // is refused.
  EXPECT_TRUE(check_import_totp_secret(secret_1024).ok());
  EXPECT_EQ(check_import_totp_secret(secret_1024 + "-").error(), api_errors::totp_secret_too_long);
  // 1,022 + 2 = 1,024 units pass the length check, so the refusal is about the characters. With
  // one letter more the length is at fault, and that error comes first even though the characters
  // are just as wrong.
  EXPECT_EQ(check_import_totp_secret(std::string(1'022, 'A') + astral).error(), api_errors::totp_secret_invalid);
  EXPECT_EQ(check_import_totp_secret(std::string(1'023, 'A') + astral).error(), api_errors::totp_secret_too_long);
}

// A one-login export whose one-time code is `totp`.
std::string export_with_totp(std::string_view totp) {
  // Writing the URI as a JSON value adds the quotes and escapes whatever needs it, so the result
  // can be pasted into the export without further quoting.
  SecureString text;
  write_json(JsonValue(totp), text);
  return R"({"items":[{"type":1,"name":"n","login":{"totp":)" + std::string(text.view()) + "}}]}";
}

TEST(TotpUri, CodesOfImportedUrisAgreeWithOathtool) {
  // A missing tool fails the test instead of skipping it, so a machine without oathtool can't pass
  // with nothing compared.
  ASSERT_TRUE(test::tool_available("/usr/bin/oathtool")) << "oathtool is not installed: run scripts/setup.sh";
  // Lengths oathtool decodes: 16 and 32 characters, and padded ones.
  const char* const secrets[] = {"JBFHX9CSUMMI2IFV", "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ", "MFRGG===", "MFRGGZA="};
  const char* const algorithms[] = {"SHA1", "SHA256", "SHA512"};
  // 59 is the last second of a step for both periods: step 1 with 30 seconds, step 0 with 60.
  // 20,000,000,000 doesn't fit in 32 bits, so a time cut to that width would give another code.
  const std::uint64_t times[] = {0, 59, 1'111'111'109, 2'000'000'000, 20'000'000'000};
  std::size_t compared = 0;
  for (const char* secret : secrets) {
    for (const char* algorithm : algorithms) {
      for (int digits : {6, 8}) {
        for (int period : {30, 60}) {
          // The label and the issuer parameter name different issuers and the account holds an
          // escaped "@", so the secret and settings are read out of a URI with more in it than
          // they need.
          const std::string text =
              "otpauth://totp/Issuer%20Name:bob%40example.com?issuer=Issuer&secret=" + std::string(secret) +
              "&algorithm=" + algorithm + "&digits=" + std::to_string(digits) + "&period=" + std::to_string(period);
          SequenceRandom random;
          auto batch =
              read_bitwarden_source(export_with_totp(text), ServiceContext{kFixedNow, random, kNoReopeningBound});
          ASSERT_TRUE(batch) << text << ": " << batch.error().message;
          ASSERT_EQ(batch->items.size(), 1u);
          const JsonValue& item = batch->items[0];
          // The imported item must also satisfy the document rules for items, not just yield a
          // code.
          EXPECT_TRUE(core::check_vault_item(item, true).ok()) << text;
          const std::string id = text_of(item, "id");
          for (std::uint64_t t : times) {
            // The generator looks the item up by its id in the batch, so the id has to be read
            // from the imported item first.
            auto code = authenticators::generate_item_totp(batch->items, id, std::nullopt, t);
            ASSERT_TRUE(code) << text;
            // The -b option reads the secret as Base32, -s sets the step length and -N with "@"
            // gives the time in seconds since the epoch. The same digits, period and algorithm as
            // in the URI are passed, so a setting lost during import shows up as a different code.
            const auto want =
                test::run_tool("/usr/bin/oathtool --totp=" + std::string(algorithm) + " -d " + std::to_string(digits) +
                               " -s " + std::to_string(period) + " -b -N @" + std::to_string(t) + " " + secret);
            ASSERT_TRUE(want) << "oathtool refused " << secret;
            EXPECT_EQ(text_of(*code, "code"), *want) << text << " at " << t;
            ++compared;
          }
        }
      }
    }
  }
  // 4 secrets, 3 algorithms, 2 digit counts, 2 periods and 5 times make 240 comparisons. The count
  // guards against a loop that ends early or never runs.
  EXPECT_EQ(compared, 4u * 3u * 2u * 2u * 5u);
}

}  // namespace
}  // namespace tolvane::imports
