#include <gtest/gtest.h>

#include <string>

#include "core/document/text_checks.hpp"
#include "core/document/validation.hpp"
#include "document_test_fixture.hpp"

namespace tolvane::core {
namespace {

using testing::json;

struct Row {
  std::string value;  // JSON text
  bool valid;
};

void check_rows(Status<CoreError> (*check)(const JsonValue&), const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    auto result = check(json(row.value));
    EXPECT_EQ(result.ok(), row.valid) << row.value.substr(0, 120);
    if (!result.ok()) {
      EXPECT_EQ(result.error(), CoreError::corrupt_vault());
    }
  }
}

std::string totp_with_secret(const std::string& secret) { return R"({"secret":")" + secret + R"("})"; }

TEST(TotpRules, ConfigTable) {
  std::string spaced;  // 1,000 letters with 25 spaces among them: 1,025 units
  for (int i = 0; i < 1000; ++i) spaced += (i % 40 == 39) ? "A " : "A";
  check_rows(check_totp_config,
             {
                 {totp_with_secret("JBSWY3DPEHPK3PXP"), true},
                 {R"({})", false},
                 {totp_with_secret(""), false},
                 {R"({"secret":null})", false},
                 {totp_with_secret(std::string(1024, 'A')), true},
                 {totp_with_secret(std::string(1025, 'A')), false},
                 {totp_with_secret(spaced), false},
                 {totp_with_secret("jbsw y3dp-ehpk 3pxp"), true},
                 {totp_with_secret("JBSWY3D0"), false},
                 {totp_with_secret("JBSWY3D1"), false},
                 {totp_with_secret("JBSWY3D8"), false},
                 {totp_with_secret("JBSWY3D9"), false},
                 {totp_with_secret("JBSWY3DP======"), true},
                 {totp_with_secret("JBSWY3DP======="), false},
                 {totp_with_secret("JBSW=Y3DP"), false},
                 {totp_with_secret("JB\u00DFWY"), true},            // U+00DF becomes SS
                 {totp_with_secret("JBSW\u00A0Y3DP"), true},        // no-break space is white space
                 {totp_with_secret("\u3000JBSWY3DP\u2028"), true},  // white space at both ends
                 {totp_with_secret("JBSW\u00E9Y3DP"), false},       // becomes a letter outside A-Z
                 {totp_with_secret("JBSW\u0085Y3DP"), true},        // next line (NEL) is white space
                 {totp_with_secret("JBSW\u200BY3DP"), false},       // zero width space is not
                 {totp_with_secret("JBSW\uFEFFY3DP"), false},       // nor is the byte-order mark
                 {totp_with_secret("JBSW\u2010Y3DP"), false},       // only the hyphen-minus is removed
                 {totp_with_secret(" - - "), true},                 // nothing left is still base32
                 {R"({"secret":"JBSWY3DP","algorithm":"sha1"})", false},
                 {R"({"secret":"JBSWY3DP","algorithm":"SHA512"})", true},
                 {R"({"secret":"JBSWY3DP","digits":7})", false},
                 {R"({"secret":"JBSWY3DP","digits":6.0})", false},
                 {R"({"secret":"JBSWY3DP","digits":8})", true},
                 {R"({"secret":"JBSWY3DP","period":45})", false},
                 {R"({"secret":"JBSWY3DP","period":"30"})", false},
                 {R"({"secret":"JBSWY3DP","period":60,"issuer":"","accountName":"a","label":"l","id":"x"})", true},
                 {R"({"secret":"JBSWY3DP","issuer":null})", false},
                 {R"(["JBSWY3DP"])", false},
             });
}

TEST(TotpRules, SecretNormalisation) {
  struct Case {
    const char* secret;
    const char* normalized;
  };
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
  const Case cases[] = {
      {R"({"m":"x"})", true, true, true},     {R"({"m":""})", true, false, true},  {R"({})", false, false, true},
      {R"({"m":null})", false, false, false}, {R"({"m":7})", false, false, false}, {R"({"M":"x"})", false, false, true},
  };
  for (const Case& c : cases) {
    const JsonValue value = json(c.object);
    const JsonObject& o = *value.as_object();
    auto with_empty = require_text_field(o, "m", true);
    EXPECT_EQ(with_empty.ok(), c.required_empty_allowed) << c.object;
    if (with_empty.ok()) {
      EXPECT_EQ(*with_empty, o.find("m")->as_string()->view()) << c.object;
    } else {
      EXPECT_EQ(with_empty.error(), CoreError::corrupt_vault()) << c.object;
    }
    EXPECT_EQ(require_text_field(o, "m", false).ok(), c.required_non_empty) << c.object;
    EXPECT_EQ(optional_text_field(o, "m").ok(), c.optional) << c.object;
  }
}

TEST(FolderRules, Table) {
  check_rows(check_vault_folder,
             {
                 {R"({"id":"f","name":"n","createdAt":"t","updatedAt":"t"})", true},
                 {R"({"id":"f","name":"n","createdAt":"t","updatedAt":"t","parentId":null,"icon":5})", true},
                 {R"({"id":"f","name":"n","createdAt":"t","updatedAt":"t","parentId":""})", false},
                 {R"({"id":"f","name":"n","createdAt":"t","updatedAt":"t","parentId":"nowhere"})", true},
                 {R"({"id":"f","name":"n","createdAt":"t","updatedAt":"t","parentId":3})", false},
                 {R"({"id":"f","name":"n","createdAt":"t"})", false},
                 {R"({"id":"f","name":"","createdAt":"t","updatedAt":"t"})", false},
                 {R"(["f","n","t","t"])", false},
             });
}

TEST(SettingsRules, Table) {
  const std::string host_253 = "  " + std::string(251, 'h');
  const std::string host_254 = std::string(254, 'h');
  std::string hosts_250 = "[";
  for (int i = 0; i < 250; ++i) hosts_250 += (i ? ",\"h\"" : "\"h\"");
  const std::string hosts_251 = hosts_250 + ",\"h\"]";
  hosts_250 += "]";
  const std::string pairing =
      R"({"id":"p","key":"k","label":"l","createdAt":"t","browser":"chrome","protocolVersion":2})";
  check_rows(
      check_vault_settings,
      {
          {R"({})", true},
          {"null", false},
          {"[]", false},
          {R"({"knownTags":[1,2],"tagMetadata":null})", true},
          {R"({"extensionPairingKey":null})", false},
          {R"({"extensionPairingKey":""})", true},
          {R"({"extensionPairings":[)" + pairing + "," + pairing + "]}", true},
          {R"({"extensionPairings":[{"id":"p","key":"k","label":"l","createdAt":"t","browser":"safari","protocolVersion":1}]})",
           false},
          {R"({"extensionPairings":[{"id":"p","key":"k","label":"l","createdAt":"t","browser":"other","protocolVersion":3}]})",
           false},
          {R"({"extensionPairings":[{"id":"p","key":"","label":"l","createdAt":"t","browser":"other","protocolVersion":1}]})",
           false},
          {R"({"extensionPairings":{}})", false},
          {R"({"recovery":{"trashRetentionDays":0}})", true},
          {R"({"recovery":{"trashRetentionDays":3651}})", false},
          {R"({"recovery":{"automaticSnapshotIntervalHours":0}})", false},
          {R"({"recovery":{"automaticSnapshotIntervalHours":720,"automaticSnapshotRetentionDays":3650}})", true},
          {R"({"recovery":{"maxAutomaticSnapshots":501}})", false},
          {R"({"recovery":{"restoreVerificationIntervalDays":365,"other":-1}})", true},
          {R"({"recovery":{"trashRetentionDays":-1}})", false},
          {R"({"recovery":{"trashRetentionDays":30.0}})", false},
          {R"({"recovery":[]})", false},
          {R"({"autofill":{}})", true},
          {R"({"autofill":{"excludedHosts":["   "]}})", false},
          {R"({"autofill":{"excludedHosts":["\u00A0\u3000\u2029"]}})", false},
          {R"({"autofill":{"excludedHosts":["\u200Bbank.example"]}})", true},
          {R"({"autofill":{"excludedHosts":[")" + host_253 + R"("]}})", true},
          {R"({"autofill":{"excludedHosts":[")" + host_254 + R"("]}})", false},
          {R"({"autofill":{"excludedHosts":)" + hosts_250 + "}}", true},
          {R"({"autofill":{"excludedHosts":)" + hosts_251 + "}}", false},
          {R"({"autofill":{"excludedHosts":[7]}})", false},
          {R"({"autofill":"none"})", false},
      });
}

}  // namespace
}  // namespace tolvane::core
