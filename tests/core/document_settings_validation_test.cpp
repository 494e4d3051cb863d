/*
 * Checks the rules for TOTP settings, folders and vault settings, mostly through tables that pair
 * a JSON text with the member expected to be refused. A shared helper parses each text, runs the
 * check and compares both the error kind and the member path, so a value refused for the wrong
 * reason also fails. Separate tests cover secret normalisation and the helpers that fetch text
 * members, which return values rather than a pass or a refusal. Many rows come in pairs on either
 * side of a limit.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/document/text_checks.hpp"
#include "core/document/validation.hpp"
#include "document_test_fixture.hpp"

namespace tolvane::core {
namespace {

using testing::json;

// A value and the rule that refuses it: the member names down to the refused
// member ("" for the value itself), or kAccepted.
struct ValueCase {
  std::string value;  // JSON text
  const char* refused;
};
// Null is distinct from the empty text, which means that the value itself was refused, for example
// an array where an object is needed.
constexpr const char* kAccepted = nullptr;

void check_rows(Status<CoreError> (*check)(const JsonValue&), const std::vector<ValueCase>& rows) {
  for (const ValueCase& row : rows) {
    auto result = check(json(row.value));
    // This compares pointers, which is enough because only accepted rows hold null; a row with an
    // empty path still goes on to the error checks.
    if (row.refused == kAccepted) {
      EXPECT_TRUE(result.ok()) << row.value.substr(0, 120);
    } else if (result.ok()) {
      // An accepted value has no error to inspect, so this case is reported before the branch that
      // reads one.
      ADD_FAILURE() << "accepted: " << row.value.substr(0, 120);
    } else {
      EXPECT_EQ(result.error().kind, CoreErrorKind::CorruptVault) << row.value.substr(0, 120);
      // The view is compared with the text of the path, so nested refusals must match in full, as
      // in autofill.excludedHosts.
      EXPECT_EQ(result.error().text.view(), row.refused) << row.value.substr(0, 120);
    }
  }
}

// The secret is pasted in without JSON escaping, so it must not contain a quote or a backslash.
std::string totp_with_secret(const std::string& secret) { return R"({"secret":")" + secret + R"("})"; }

TEST(TotpRules, ConfigTable) {
  std::string spaced;  // 1,000 letters with 25 spaces among them: 1,025 units
  // A space follows every 40th letter, at i = 39, 79 and so on up to 999, so the last one ends the
  // text.
  for (int i = 0; i < 1000; ++i) spaced += (i % 40 == 39) ? "A " : "A";
  check_rows(check_totp_config,
             {
                 {totp_with_secret("JBFHX9CSUMMI2IFV"), kAccepted},
                 {R"({})", "secret"},
                 {totp_with_secret(""), "secret"},
                 {R"({"secret":null})", "secret"},
                 {totp_with_secret(std::string(1024, 'A')), kAccepted},
                 {totp_with_secret(std::string(1025, 'A')), "secret"},
                 {totp_with_secret(spaced), "secret"},
                 {totp_with_secret("jbsw y3dp-ehpk 3pxp"), kAccepted},
                 {totp_with_secret("JBSWY3D0"), "secret"},
                 {totp_with_secret("JBSWY3D1"), "secret"},
                 {totp_with_secret("JBSWY3D8"), "secret"},
                 {totp_with_secret("JBSWY3D9"), "secret"},
                 {totp_with_secret("JBSWY3DP======"), kAccepted},
                 {totp_with_secret("JBSWY3DP======="), "secret"},
                 {totp_with_secret("JBSW=Y3DP"), "secret"},
                 {totp_with_secret("JB\u00DFWY"), kAccepted},            // U+00DF becomes SS
                 {totp_with_secret("JBSW\u00A0Y3DP"), kAccepted},        // no-break space is white space
                 {totp_with_secret("\u3000JBSWY3DP\u2028"), kAccepted},  // white space at both ends
                 {totp_with_secret("JBSW\u00E9Y3DP"), "secret"},         // becomes a letter outside A-Z
                 {totp_with_secret("JBSW\u0085Y3DP"), kAccepted},        // next line (NEL) is white space
                 {totp_with_secret("JBSW\u200BY3DP"), "secret"},         // zero width space is not
                 {totp_with_secret("JBSW\uFEFFY3DP"), "secret"},         // nor is the byte-order mark
                 {totp_with_secret("JBSW\u2010Y3DP"), "secret"},         // only the hyphen-minus is removed
                 {totp_with_secret(" - - "), kAccepted},                 // nothing left is still base32
                 {R"({"secret":"JBSWY3DP","algorithm":"sha1"})", "algorithm"},
                 {R"({"secret":"JBSWY3DP","algorithm":"SHA512"})", kAccepted},
                 {R"({"secret":"JBSWY3DP","digits":7})", "digits"},
                 {R"({"secret":"JBSWY3DP","digits":6.0})", "digits"},
                 {R"({"secret":"JBSWY3DP","digits":8})", kAccepted},
                 {R"({"secret":"JBSWY3DP","period":45})", "period"},
                 {R"({"secret":"JBSWY3DP","period":"30"})", "period"},
                 {R"({"secret":"JBSWY3DP","period":60,"issuer":"","accountName":"a","label":"l","id":"x"})", kAccepted},
                 {R"({"secret":"JBSWY3DP","issuer":null})", "issuer"},
                 {R"(["JBSWY3DP"])", ""},
             });
}

TEST(TotpRules, SecretNormalisation) {
  struct Case {
    const char* secret;
    const char* normalized;
  };
  // Upper-casing can lengthen the text: one sharp s becomes SS, and the ff ligature becomes FF.
  // The fourth input is split into several literals because a hex escape takes in every hex digit
  // that follows, so \x83 directly before b would be read as one larger number. The last result
  // contains a character that is not base32, since normalising alone does not refuse it.
  const Case cases[] = {
      {"ab-cd ef", "ABCDEF"},
      {"\xC3\x9F", "SS"},        // U+00DF
      {"\xEF\xAC\x80x", "FFX"},  // U+FB00 ligature ff
      {"\xC2\xA0"
       "a\xE2\x80\x83"
       "b\xC2\xA0",
       "AB"},                     // no-break and em spaces
      {"\xC5\x89", "\xCA\xBCN"},  // U+0149 becomes two characters
  };
  for (const Case& c : cases) {
    auto normalized = normalize_totp_secret(c.secret);
    // This has to stop the test on failure, because the next line dereferences the result.
    ASSERT_TRUE(normalized.has_value()) << c.secret;
    EXPECT_EQ(normalized->view(), c.normalized) << c.secret;
  }
}

TEST(TextMemberRules, RequiredAndOptional) {
  struct Case {
    const char* object;
    bool required_empty_allowed;
    bool required_non_empty;
    bool optional;
  };
  // Only the optional form accepts a missing member, and a name in the wrong case counts as
  // missing. A null or a number is refused by all three calls, so null is not the same as absent
  // here. Empty text passes unless the required form is told to refuse it.
  const Case cases[] = {
      {R"({"m":"x"})", true, true, true},     {R"({"m":""})", true, false, true},  {R"({})", false, false, true},
      {R"({"m":null})", false, false, false}, {R"({"m":7})", false, false, false}, {R"({"M":"x"})", false, false, true},
  };
  for (const Case& c : cases) {
    const JsonValue value = json(c.object);
    // The reference points into value, which must stay alive while the fields are read.
    const JsonObject& o = *value.as_object();
    auto with_empty = require_text_field(o, "m", true);
    EXPECT_EQ(with_empty.ok(), c.required_empty_allowed) << c.object;
    if (with_empty.ok()) {
      // A successful call hands back the member's text, not just a yes or no.
      EXPECT_EQ(*with_empty, o.find("m")->as_string()->view()) << c.object;
    } else {
      EXPECT_EQ(with_empty.error(), CoreError::corrupt_vault()) << c.object;
    }
    EXPECT_EQ(require_text_field(o, "m", false).ok(), c.required_non_empty) << c.object;
    EXPECT_EQ(optional_text_field(o, "m").ok(), c.optional) << c.object;
  }
}

TEST(FolderRules, Table) {
  // A parent may be absent or null, but an empty id is refused. The id nowhere passes because the
  // check sees one folder at a time and cannot tell whether the parent exists. The numeric icon
  // passes too, so that member is not checked.
  check_rows(check_vault_folder,
             {
                 {R"({"id":"f","name":"n","createdAt":"t","updatedAt":"t"})", kAccepted},
                 {R"({"id":"f","name":"n","createdAt":"t","updatedAt":"t","parentId":null,"icon":5})", kAccepted},
                 {R"({"id":"f","name":"n","createdAt":"t","updatedAt":"t","parentId":""})", "parentId"},
                 {R"({"id":"f","name":"n","createdAt":"t","updatedAt":"t","parentId":"nowhere"})", kAccepted},
                 {R"({"id":"f","name":"n","createdAt":"t","updatedAt":"t","parentId":3})", "parentId"},
                 {R"({"id":"f","name":"n","createdAt":"t"})", "updatedAt"},
                 {R"({"id":"f","name":"","createdAt":"t","updatedAt":"t"})", "name"},
                 {R"(["f","n","t","t"])", ""},
             });
}

TEST(SettingsRules, Table) {
  // Two spaces and 251 letters make 253 characters, the longest host accepted here; the next
  // string is one longer and must fail.
  const std::string host_253 = "  " + std::string(251, 'h');
  const std::string host_254 = std::string(254, 'h');
  std::string hosts_250 = "[";
  for (int i = 0; i < 250; ++i) hosts_250 += (i ? ",\"h\"" : "\"h\"");
  // Built before the closing bracket is added to the shorter list, since both share the same
  // opening part. The order of these two lines cannot be swapped.
  const std::string hosts_251 = hosts_250 + ",\"h\"]";
  hosts_250 += "]";
  // Used twice in one list below, which shows that pairings with equal ids are accepted.
  const std::string pairing =
      R"({"id":"p","key":"k","label":"l","createdAt":"t","browser":"chrome","protocolVersion":2})";
  check_rows(
      check_vault_settings,
      {
          {R"({})", kAccepted},
          {"null", ""},
          {"[]", ""},
          {R"({"knownTags":[1,2],"tagMetadata":null})", kAccepted},
          {R"({"extensionPairingKey":null})", "extensionPairingKey"},
          {R"({"extensionPairingKey":""})", kAccepted},
          {R"({"extensionPairings":[)" + pairing + "," + pairing + "]}", kAccepted},
          {R"({"extensionPairings":[{"id":"p","key":"k","label":"l","createdAt":"t","browser":"safari","protocolVersion":1}]})",
           "extensionPairings"},
          {R"({"extensionPairings":[{"id":"p","key":"k","label":"l","createdAt":"t","browser":"other","protocolVersion":3}]})",
           "extensionPairings"},
          {R"({"extensionPairings":[{"id":"p","key":"","label":"l","createdAt":"t","browser":"other","protocolVersion":1}]})",
           "extensionPairings"},
          {R"({"extensionPairings":{}})", "extensionPairings"},
          {R"({"recovery":{"trashRetentionDays":0}})", kAccepted},
          {R"({"recovery":{"trashRetentionDays":3651}})", "recovery"},
          {R"({"recovery":{"automaticSnapshotIntervalHours":0}})", "recovery"},
          {R"({"recovery":{"automaticSnapshotIntervalHours":720,"automaticSnapshotRetentionDays":3650}})", kAccepted},
          {R"({"recovery":{"maxAutomaticSnapshots":501}})", "recovery"},
          {R"({"recovery":{"restoreVerificationIntervalDays":365,"other":-1}})", kAccepted},
          {R"({"recovery":{"trashRetentionDays":-1}})", "recovery"},
          {R"({"recovery":{"trashRetentionDays":30.0}})", "recovery"},
          {R"({"recovery":[]})", "recovery"},
          {R"({"autofill":{}})", kAccepted},
          {R"({"autofill":{"excludedHosts":["   "]}})", "autofill.excludedHosts"},
          {R"({"autofill":{"excludedHosts":["\u00A0\u3000\u2029"]}})", "autofill.excludedHosts"},
          {R"({"autofill":{"excludedHosts":["\u200Bbank.example"]}})", kAccepted},
          {R"({"autofill":{"excludedHosts":[")" + host_253 + R"("]}})", kAccepted},
          {R"({"autofill":{"excludedHosts":[")" + host_254 + R"("]}})", "autofill.excludedHosts"},
          {R"({"autofill":{"excludedHosts":)" + hosts_250 + "}}", kAccepted},
          {R"({"autofill":{"excludedHosts":)" + hosts_251 + "}}", "autofill.excludedHosts"},
          {R"({"autofill":{"excludedHosts":[7]}})", "autofill.excludedHosts"},
          {R"({"autofill":"none"})", "autofill"},
      });
}

}  // namespace
}  // namespace tolvane::core
