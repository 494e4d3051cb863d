// The decoding rules, one table per rule, rows across records: payload
// shape, presence (null against absent, defaults), integer kinds and ranges,
// enumeration forms, nested records, lists and maps, repeated names.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/platform/payload_test_support.hpp"

namespace tolvane::platform::payload_test {
namespace {

using Check = std::function<void(const PayloadRecord&)>;

// Wraps a check written for one record type into one that takes the variant. If the variant holds
// another alternative, std::get throws, so a wrong record type fails the test rather than being
// skipped. The callable is copied into the closure and may outlive the expression that made it.
template <class R, class F>
Check on(F f) {
  return [f](const PayloadRecord& record) { f(std::get<R>(record)); };
}

// One row of a rule table. The two texts are plain pointers, so they have to outlive the row; the
// rows here point to string literals.
struct PayloadCase {
  const char* operation;
  const char* payload;
  bool accepted;
  // Looks at the decoded values and runs only when the payload was accepted. The default lets a
  // row end after `accepted` when the outcome is all that matters.
  Check check = {};
};

// Decodes each row's payload, compares the outcome, then applies the row's check. The rule tests
// share it, so a new rule usually needs only new rows.
void run(const std::vector<PayloadCase>& cases) {
  for (const PayloadCase& c : cases) {
    // The assertions below sit on the same lines for every row; the trace is what names the row
    // that failed.
    SCOPED_TRACE(std::string(c.operation) + " " + c.payload);
    auto decoded = decode(c.operation, c.payload);
    // A wrong outcome leaves this function, so the rows after it are not run until that one is
    // settled.
    ASSERT_EQ(decoded.ok(), c.accepted);
    // An empty std::function throws when called, hence the test of c.check as well.
    if (decoded.ok() && c.check) {
      c.check(decoded.value());
    }
  }
}

// Replaces the first '@' of the pattern. With the pattern ["h","i","p",@] and the value "active"
// in its quotes, the result is ["h","i","p","active"]. The pattern must contain an '@', as replace
// throws when find returns npos. The value is inserted as raw JSON, so a text needs its own
// quotes.
std::string fill(std::string_view pattern, std::string_view value) {
  std::string out(pattern);
  out.replace(out.find('@'), 1, value);
  return out;
}

TEST(PayloadRules, PayloadMustBeAnObjectOrAnArray) {
  // For the record without members both empty forms decode. One member or element is already too
  // many, even when its value is null.
  std::vector<PayloadCase> cases = {
      {"system.info", "{}", true},      {"system.info", "[]", true},
      {"system.lockAll", "{}", true},   {"system.info", R"({"a":null})", false},
      {"system.info", "[null]", false}, {"system.info", "[[]]", false},
  };
  // Combines seven operations with seven scalar payloads, 49 rows in all. item.create is among
  // them because its item member takes any JSON value, which must not extend to the payload around
  // it.
  for (const char* op : {"system.info", "vault.unlock", "item.list", "sync.resolve", "generator.generate",
                         "passkey.confirmBackup", "item.create"}) {
    for (const char* payload : {"null", "\"x\"", "\"\"", "0", "1.5", "true", "false"}) {
      cases.push_back({op, payload, false});
    }
  }
  // Every record but the empty one has a required member.
  for (const char* op : {"vault.inspect", "item.list", "totp.generateRaw", "tag.updateMetadata", "sync.resolve"}) {
    // Both empty forms are tried, since an object fails by a missing name and an array by its
    // length.
    cases.push_back({op, "{}", false});
    cases.push_back({op, "[]", false});
  }
  run(cases);
}

// Members come in three kinds. A required one must be there, an optional one treats null like
// absence, and a defaulted one may be left out but refuses null. In an array, leaving elements off
// the end counts as absence, while null in a position is a value that was given. That is why null
// can hold the place of an optional member in front of later ones, but not the place of a
// defaulted one.
TEST(PayloadRules, NullAgainstAbsentPerPresence) {
  run({
      // required: absent and null refused; an any-JSON-value member takes null as its value
      {"vault.inspect", R"({"encryptedVault":null})", false},
      {"item.reveal", R"({"sessionHandle":"h","itemId":"i","reveal":null})", false},
      {"item.reveal", R"({"sessionHandle":"h","itemId":"i"})", false},
      {"item.create", R"({"sessionHandle":"h","item":null})", true,
       on<ItemCreatePayload>([](auto& p) { EXPECT_TRUE(p.item.is_null()); })},
      {"item.create", R"({"sessionHandle":"h"})", false},
      {"settings.update", R"({"sessionHandle":"h","settings":"text"})", true,
       on<SettingsUpdatePayload>([](auto& p) { EXPECT_EQ(*p.settings.as_string(), SecureString("text")); })},
      {"settings.update", R"(["h",null])", true,
       on<SettingsUpdatePayload>([](auto& p) { EXPECT_TRUE(p.settings.is_null()); })},
      {"totp.generateRaw", R"({"totp":null,"reveal":"userVisible"})", true},
      {"totp.generateRaw", R"({"reveal":"userVisible"})", false},
      {"passkey.providerCreate",
       R"({"sessionHandle":"h","rpId":"r","username":"u","userHandle":"x","supportedAlgorithms":[-7],"clientDataHash":"c","authorization":"systemCredentialProviderForeground"})",
       false},
      {"passkey.signalAllAcceptedCredentials", R"({"sessionHandle":"h","rpId":"r","userHandle":"u"})", false},
      {"vault.confirmPersisted", R"(["h",null])", false},
      {"tag.rename", R"({"sessionHandle":null,"oldTag":"a","newTag":"b"})", false},
      {"tag.rename", R"({"sessionHandle":5,"oldTag":"a","newTag":"b"})", false},
      {"tag.rename", R"({"sessionHandle":"","oldTag":"","newTag":""})", true},
      // optional: absent and null both leave the member empty
      {"vault.unlock", R"({"encryptedVault":"v","password":"p","keyfileBase64":null})", true,
       on<UnlockPayload>([](auto& p) { EXPECT_FALSE(p.keyfileBase64); })},
      {"item.list", R"({"sessionHandle":"h","reveal":null,"searchQuery":null})", true,
       on<ItemListPayload>([](auto& p) { EXPECT_FALSE(p.reveal || p.searchQuery); })},
      {"folder.create", R"({"sessionHandle":"h","name":"n","parentId":null})", true,
       on<FolderCreatePayload>([](auto& p) { EXPECT_FALSE(p.parentId || p.icon); })},
      {"folder.update", R"(["h","f","n"])", true,
       on<FolderUpdatePayload>([](auto& p) { EXPECT_FALSE(p.parentId || p.icon); })},
      {"folder.moveItems", R"({"sessionHandle":"h","itemIds":[]})", true,
       on<FolderMoveItemsPayload>([](auto& p) { EXPECT_FALSE(p.folderId); })},
      {"tag.updateMetadata", R"({"sessionHandle":"h","tag":"t","deprecated":null,"aliases":null})", true,
       on<TagMetadataPayload>([](auto& p) { EXPECT_FALSE(p.deprecated || p.icon || p.aliases); })},
      {"tag.updateMetadata", R"({"sessionHandle":"h","tag":"t","aliases":[],"deprecated":false,"icon":""})", true,
       on<TagMetadataPayload>([](auto& p) {
         // An empty list, false and an empty text were all given explicitly, so the three members
         // must be set. The assertion also protects the dereferences below.
         ASSERT_TRUE(p.aliases && p.deprecated && p.icon);
         EXPECT_TRUE(p.aliases->empty());
         // Reads the value inside the optional. Testing the optional itself would only tell
         // whether the flag was given.
         EXPECT_FALSE(*p.deprecated);
         EXPECT_TRUE(p.icon->empty());
       })},
      {"tag.updateMetadata", R"({"sessionHandle":"h","tag":"t","deprecated":"true"})", false},
      {"import.apply",
       R"({"sessionHandle":"h","format":"google-csv","sourceBase64":"","keepFolderStructure":null,"reveal":"userVisible"})",
       true, on<ImportApplyPayload>([](auto& p) { EXPECT_FALSE(p.keepFolderStructure || p.password); })},
      {"passkey.signalCurrentUserDetails",
       R"({"sessionHandle":"h","rpId":"r","userHandle":"u","username":"n","userDisplayName":null})", true,
       on<SignalUserDetailsPayload>([](auto& p) { EXPECT_FALSE(p.userDisplayName); })},
      {"passkey.signalCurrentUserDetails", R"(["h","r","u","n",""])", true, on<SignalUserDetailsPayload>([](auto& p) {
         // An empty display name counts as given, unlike null in the row above it, which leaves
         // the member unset.
         ASSERT_TRUE(p.userDisplayName);
         EXPECT_TRUE(p.userDisplayName->empty());
       })},
      {"passkey.signalCurrentUserDetails", R"(["h","r","u","n",5])", false},
      // defaulted: absent takes the default, null is refused
      {"vault.unlock", R"({"encryptedVault":"v","password":"p"})", true, on<UnlockPayload>([](auto& p) {
         // Absent, the migration mode falls back to reject and the flag to false. The two rows
         // that follow write null in the same places and are refused.
         EXPECT_EQ(p.legacyMigration, LegacyMigration::reject);
         EXPECT_FALSE(p.unpersisted);
         EXPECT_FALSE(p.keyfileBase64);
       })},
      {"vault.unlock", R"({"encryptedVault":"v","password":"p","unpersisted":null})", false},
      {"vault.unlock", R"({"encryptedVault":"v","password":"p","legacyMigration":null})", false},
      {"vault.unlock", R"(["v","p",null,"prepareV3"])", true, on<UnlockPayload>([](auto& p) {
         // The null fills the position of keyfileBase64, so the fourth element reaches
         // legacyMigration. The fifth member is left off the end and takes its default.
         EXPECT_EQ(p.legacyMigration, LegacyMigration::prepareV3);
         EXPECT_FALSE(p.unpersisted);
       })},
      {"vault.unlock", R"(["v","p","k",null])", false},
      {"vault.lock", R"({"sessionHandle":"h"})", true,
       on<LockPayload>([](auto& p) { EXPECT_FALSE(p.discardChanges); })},
      {"vault.lock", R"({"sessionHandle":"h","discardChanges":"true"})", false},
      {"item.list", R"({"sessionHandle":"h"})", true, on<ItemListPayload>([](auto& p) {
         // The default scope is the text "active", in the object form and in the array form alike.
         EXPECT_EQ(p.scope.view(), "active");
         // Joins two kinds of member in one check: the previews flag has the default false and
         // refuses null, while reveal and searchQuery are optional and stay unset.
         EXPECT_FALSE(p.includeCollectionPreviews || p.reveal || p.searchQuery);
       })},
      {"item.list", R"(["h"])", true, on<ItemListPayload>([](auto& p) { EXPECT_EQ(p.scope.view(), "active"); })},
      {"item.list", R"({"sessionHandle":"h","scope":null})", false},
      {"item.list", R"({"sessionHandle":"h","includeCollectionPreviews":null})", false},
      {"item.list", R"(["h",null])", false},
      {"item.list", R"(["h","TRASH",false,null])", true, on<ItemListPayload>([](auto& p) {
         // The scope is carried as text exactly as written. Decoding neither changes its case nor
         // compares it with known scopes, so "TRASH" passes here.
         EXPECT_EQ(p.scope.view(), "TRASH");
         // Null in the fourth position leaves the optional reveal unset, although null for the
         // scope is refused two rows earlier.
         EXPECT_FALSE(p.reveal);
       })},
      {"attachment.add", R"({"sessionHandle":"h","itemId":"i","name":"n","bytesBase64":"eA=="})", true,
       on<AttachmentAddPayload>([](auto& p) { EXPECT_TRUE(p.mimeType.empty()); })},
      {"attachment.add", R"({"sessionHandle":"h","itemId":"i","name":"n","mimeType":null,"bytesBase64":"eA=="})",
       false},
      {"deviceUnlock.unlock", R"(["v","e"])", true,
       on<DeviceUnlockPayload>([](auto& p) { EXPECT_FALSE(p.unpersisted); })},
      {"deviceUnlock.unlock", R"(["v","e",true])", true,
       on<DeviceUnlockPayload>([](auto& p) { EXPECT_TRUE(p.unpersisted); })},
      {"deviceUnlock.unlock", R"(["v","e",null])", false},
      {"deviceUnlock.unlock", R"({"encryptedVault":"v","enrollmentBase64":"e","unpersisted":null})", false},
      {"deviceUnlock.unlock", R"({"encryptedVault":"v","enrollmentBase64":null})", false},
      {"autofill.queryCandidates", R"({"sessionHandle":"h","serviceIdentifiers":[],"purpose":"any"})", true,
       on<AutofillQueryPayload>([](auto& p) { EXPECT_FALSE(p.allowUnmatched); })},
      {"autofill.queryCandidates",
       R"({"sessionHandle":"h","serviceIdentifiers":[],"purpose":"any","allowUnmatched":null})", false},
      {"autofill.queryCandidates", R"(["h",[],"any",null])", false},
      {"passkey.providerQuery", R"(["h","r"])", true,
       on<PasskeyQueryPayload>([](auto& p) { EXPECT_TRUE(p.allowedCredentialIds.empty()); })},
      {"passkey.providerQuery", R"(["h","r",null])", false},
      {"passkey.providerQuery", R"({"sessionHandle":"h","rpId":"r","allowedCredentialIds":null})", false},
      {"passkey.providerCreate",
       R"({"sessionHandle":"h","rpId":"r","username":"u","userDisplayName":"U","userHandle":"x","supportedAlgorithms":[-7],"clientDataHash":"c","authorization":"systemCredentialProviderForeground"})",
       true, on<PasskeyCreatePayload>([](auto& p) { EXPECT_TRUE(p.excludedCredentialIds.empty()); })},
      {"passkey.providerCreate",
       R"({"sessionHandle":"h","rpId":"r","username":"u","userDisplayName":"U","userHandle":"x","supportedAlgorithms":[-7],"excludedCredentialIds":null,"clientDataHash":"c","authorization":"systemCredentialProviderForeground"})",
       false},
      {"security.analyze", R"({"sessionHandle":"h","reveal":"userVisible"})", true,
       on<SecurityAnalyzePayload>([](auto& p) {
         // The map defaults to empty while the three numbers are optional. In the array rows
         // below, null is therefore accepted in the places of the numbers but refused in the place
         // of the map.
         EXPECT_TRUE(p.compromisedPasswords.empty());
         EXPECT_FALSE(p.nowUnixMs || p.staleThresholdDays || p.expiringSoonDays);
       })},
      {"security.analyze", R"(["h",{},null,null,null,"userVisible"])", true},
      {"security.analyze", R"(["h",null,null,null,null,"userVisible"])", false},
      {"security.analyze", R"(["h",{},null,null,null])", false},
      // a defaulted or optional member followed by a required one cannot be left off an array
      {"vault.rewrapCredentials", R"(["h","old","new"])", false},
      {"vault.rewrapCredentials", R"(["h","old",null,"new"])", true, on<RewrapCredentialsPayload>([](auto& p) {
         // With null in third place, "new" is the fourth element and becomes newPassword. The row
         // before has only three elements and ends ahead of that required member, so it is refused
         // instead of being shifted to fit.
         EXPECT_EQ(p.newPassword.view(), "new");
         EXPECT_FALSE(p.currentKeyfileBase64 || p.newKeyfileBase64);
       })},
      {"totp.generate", R"(["h","i",null,null])", false},
      {"totp.generate", R"(["h","i",null,null,"userVisible"])", true,
       on<TotpGeneratePayload>([](auto& p) { EXPECT_FALSE(p.totpId || p.atUnixSeconds); })},
      {"autofill.revealCredential", R"(["h","i",[],"password",false])", false},
      {"passkey.providerAssert", R"(["h","i","p","r","c","systemCredentialProviderForeground"])", false},
  });
}

// Integer members by the kind the JSON text gave the number.
struct IntegerContext {
  // Appears only in the trace, where it tells apart contexts that use the same operation.
  const char* name;
  const char* operation;
  const char* pattern;  // '@' stands for the number
  // Selects the column of the numbers table that holds the expected outcome: 32 reads u32, 64
  // reads u64, and anything else reads i64.
  int width;            // 32 or 64 for unsigned, -64 for signed
  // Prints the number found in the decoded record, to be compared with the text that went in. It
  // dereferences optionals and lookups without a test, so it may be called only after decoding
  // succeeded.
  std::function<std::string(const PayloadRecord&)> value;
};

// Puts each number text into each context, so that an optional, a list element, a map value and a
// member of a nested array all follow the same integer rules.
TEST(PayloadRules, IntegersByKindAndRange) {
  const IntegerContext contexts[] = {
      {"u64 optional", "totp.generate",
       R"({"sessionHandle":"h","itemId":"i","atUnixSeconds":@,"reveal":"userVisible"})", 64,
       [](const PayloadRecord& r) { return std::to_string(*std::get<TotpGeneratePayload>(r).atUnixSeconds); }},
      {"u64 size", "generator.generate", R"({"options":{"generatorType":"pin","length":@},"reveal":"userVisible"})", 64,
       [](const PayloadRecord& r) { return std::to_string(*std::get<GeneratorPayload>(r).options.length); }},
      {"u64 in an array record", "recovery.updatePolicy", R"({"sessionHandle":"h","policy":[1,1,1,1,@]})", 64,
       [](const PayloadRecord& r) {
         // The pattern has its '@' in the fifth place of the policy array, which belongs to this
         // member.
         return std::to_string(std::get<RecoveryUpdatePayload>(r).policy.restoreVerificationIntervalDays);
       }},
      {"u64 map value", "security.analyze",
       R"({"sessionHandle":"h","compromisedPasswords":{"a":@},"reveal":"userVisible"})", 64,
       [](const PayloadRecord& r) {
         // The key "a" comes from the pattern, so the lookup finds an entry whenever the payload
         // was accepted.
         return std::to_string(*std::get<SecurityAnalyzePayload>(r).compromisedPasswords.find("a"));
       }},
      {"u32", "security.analyze", R"(["h",{},null,@,null,"userVisible"])", 32,
       [](const PayloadRecord& r) { return std::to_string(*std::get<SecurityAnalyzePayload>(r).staleThresholdDays); }},
      {"i64", "security.analyze", R"({"sessionHandle":"h","nowUnixMs":@,"reveal":"userVisible"})", -64,
       [](const PayloadRecord& r) { return std::to_string(*std::get<SecurityAnalyzePayload>(r).nowUnixMs); }},
      {"i64 list element", "passkey.providerCreate",
       R"(["h","r","u","U","x",[@],[],"c","systemCredentialProviderForeground"])", -64,
       [](const PayloadRecord& r) {
         // The list in the pattern has a single element; at() throws if the decoder dropped it.
         return std::to_string(std::get<PasskeyCreatePayload>(r).supportedAlgorithms.at(0));
       }},
  };
  // Tells for one number text which integer types take it. 4294967295 is the largest 32-bit
  // unsigned value, so 4294967296 is refused there and fits both 64-bit types; 9223372036854775808
  // is one above the signed maximum and fits only the unsigned one.
  struct Number {
    const char* text;
    bool u32, u64, i64;
  };
  // A text accepted by some type must be in plain decimal form, because the value is printed with
  // std::to_string and compared with it. Texts with a fraction or an exponent are refused even
  // when they denote whole numbers, such as 5.0 or 1E3, and so is -0.
  const Number numbers[] = {
      {"0", true, true, true},
      {"5", true, true, true},
      {"4294967295", true, true, true},
      {"4294967296", false, true, true},
      {"9223372036854775807", false, true, true},
      {"9223372036854775808", false, true, false},
      {"18446744073709551615", false, true, false},
      {"18446744073709551616", false, false, false},  // beyond every integer: a float
      {"-1", false, false, true},
      {"-9223372036854775808", false, false, true},
      {"-9223372036854775809", false, false, false},
      {"5.0", false, false, false},
      {"5e0", false, false, false},
      {"1E3", false, false, false},
      {"-0", false, false, false},
      {"-0.0", false, false, false},
      {"0.5", false, false, false},
      {"-7.0", false, false, false},
      {"\"5\"", false, false, false},
      {"true", false, false, false},
      {"[5]", false, false, false},
      {"{}", false, false, false},
  };
  for (const IntegerContext& ctx : contexts) {
    for (const Number& n : numbers) {
      const std::string payload = fill(ctx.pattern, n.text);
      SCOPED_TRACE(std::string(ctx.name) + ": " + payload);
      // For 9223372036854775808 this gives false at width 32, true at width 64 and false at width
      // -64.
      const bool expected = ctx.width == 32 ? n.u32 : ctx.width == 64 ? n.u64 : n.i64;
      auto decoded = decode(ctx.operation, payload);
      ASSERT_EQ(decoded.ok(), expected);
      if (decoded.ok()) {
        // Accepting the text is not enough: 4294967295 read through a signed 32-bit value would
        // come back as -1, and the comparison catches that.
        EXPECT_EQ(ctx.value(decoded.value()), n.text);
      }
    }
  }
}

// Every enumeration in both forms, in a record read by name and one read by position.
struct EnumContext {
  const char* operation;
  const char* pattern;  // '@' stands for the enumeration value
  // Listed in the order of the enumerators, because the index in this list is compared with the
  // numeric value of the decoded enumeration.
  std::vector<std::string> variants;
  // Texts close to a variant that must not match, through case, a missing part or another
  // separator. Each is tried in the text form and in the object form.
  std::vector<std::string> refused_texts;
  // Returns the decoded enumeration as a number, so that enumerations of different types can share
  // one loop.
  std::function<std::size_t(const PayloadRecord&)> variant;
};

// Deduces the record and the enumeration from a member pointer such as
// &UnlockPayload::legacyMigration. It reaches direct members only; a value inside a list or a
// nested record needs a lambda written for it.
template <class R, class E>
std::function<std::size_t(const PayloadRecord&)> variant_of(E R::*member) {
  return [member](const PayloadRecord& r) { return static_cast<std::size_t>(std::get<R>(r).*member); };
}

// Builds the rows from each context's texts. A variant may be written as its text or as an object
// with the variant as its only name and null as its value; the other shapes tried here are
// refused.
TEST(PayloadRules, EnumerationsAsTextOrOneMemberObjectWithNull) {
  const EnumContext contexts[] = {
      {"vault.unlock",
       R"({"encryptedVault":"v","password":"p","legacyMigration":@})",
       {"reject", "prepareV3"},
       {"PrepareV3", "preparev3", "prepareV3 ", "Reject"},
       variant_of(&UnlockPayload::legacyMigration)},
      {"item.reveal",
       R"({"sessionHandle":"h","itemId":"i","reveal":@})",
       {"userVisible"},
       {"uservisible", "UserVisible", "USERVISIBLE"},
       variant_of(&ItemRevealPayload::reveal)},
      {"import.apply",
       R"({"sessionHandle":"h","format":@,"sourceBase64":"c3Jj","reveal":"userVisible"})",
       {"google-csv", "bitwarden-json", "keepass-kdbx"},
       {"keepass", "kdbx", "keepass_kdbx", "KEEPASS-KDBX", "googleCsv"},
       variant_of(&ImportApplyPayload::format)},
      {"autofill.queryCandidates",
       R"({"sessionHandle":"h","serviceIdentifiers":[],"purpose":@})",
       {"any", "password", "oneTimeCode"},
       {"onetimecode", "Any", "one-time-code"},
       variant_of(&AutofillQueryPayload::purpose)},
      {"autofill.queryCandidates",
       R"(["h",[[@,"a"]],"any"])",
       {"domain", "url", "app"},
       {"Domain", "URL", "uri"},
       [](const PayloadRecord& r) {
         // The kind sits inside the first list element, which a pointer to a payload member cannot
         // name. The cast gives the same number that variant_of would.
         return static_cast<std::size_t>(std::get<AutofillQueryPayload>(r).serviceIdentifiers.at(0).kind);
       }},
      {"autofill.revealCredential",
       R"(["h","i",[],"password",false,@])",
       {"systemCredentialPicker"},
       {"SystemCredentialPicker", "picker"},
       variant_of(&RevealPayload::interaction)},
      {"passkey.lifecycleSetState",
       R"(["h","i","p",@])",
       {"active", "hidden"},
       {"Active", "HIDDEN", "deleted"},
       variant_of(&SetStatePayload::state)},
      {"passkey.confirmBackup",
       R"({"sessionHandle":"h","kind":@,"backedUpGenerationSha256":"x"})",
       {"encryptedBackup", "encryptedSync"},
       {"encryptedbackup", "backup"},
       variant_of(&ConfirmBackupPayload::kind)},
      {"passkey.providerAssert",
       R"(["h","i","p","r",[],"c",@])",
       {"systemCredentialProviderForeground"},
       {"systemCredentialProvider", "SystemCredentialProviderForeground"},
       variant_of(&AssertPayload::authorization)},
      {"generator.generate",
       R"({"options":[@],"reveal":"userVisible"})",
       {"random", "pin", "diceware"},
       {"PIN", "Random", "words"},
       [](const PayloadRecord& r) {
         // Reaches through the nested options record, again beyond what a single member pointer
         // can express.
         return static_cast<std::size_t>(std::get<GeneratorPayload>(r).options.generatorType);
       }},
  };
  for (const EnumContext& ctx : contexts) {
    // Pairs a JSON value with the index of the variant it must decode to, or with nullopt when it
    // must be refused.
    std::vector<std::pair<std::string, std::optional<std::size_t>>> rows;
    for (std::size_t i = 0; i < ctx.variants.size(); ++i) {
      const std::string& v = ctx.variants[i];
      // Both accepted forms carry the same index. For passkey.lifecycleSetState the second variant
      // is tried as "hidden" and as {"hidden":null}, and each must decode to 1.
      rows.push_back({"\"" + v + "\"", i});
      rows.push_back({"{\"" + v + "\":null}", i});
      // The name is valid in these rows, so they test the value alone: in the object form nothing
      // but null is allowed beside the variant's name.
      for (const char* bad_value : {"true", "0", "\"\"", "{}", "[]", "false"}) {
        rows.push_back({"{\"" + v + "\":" + bad_value + "}", std::nullopt});
      }
      // Three shapes that contain the right text and are still refused: with a space in front,
      // wrapped in an array, and as an object with a second member.
      rows.push_back({"\" " + v + "\"", std::nullopt});
      rows.push_back({"[\"" + v + "\"]", std::nullopt});
      rows.push_back({"{\"" + v + "\":null,\"zz\":null}", std::nullopt});
    }
    // Two members of which the first is a valid variant and the second is near to one. For
    // passkey.lifecycleSetState this is {"active":null,"hidden-":null}, and finding a valid first
    // name must not be enough.
    rows.push_back({"{\"" + ctx.variants[0] + "\":null,\"" + ctx.variants.back() + "-\":null}", std::nullopt});
    for (const std::string& t : ctx.refused_texts) {
      // Tried in both forms, so that neither matches names more loosely than the other.
      rows.push_back({"\"" + t + "\"", std::nullopt});
      rows.push_back({"{\"" + t + "\":null}", std::nullopt});
    }
    // No numeric form, not even the variant's number written as text.
    for (const char* other : {"\"\"", "{}", "null", "0", "1", "\"0\"", "true", "[]"}) {
      // The null is refused for legacyMigration too, which may be left out but has no null form.
      rows.push_back({other, std::nullopt});
    }
    for (const auto& [value, expected] : rows) {
      const std::string payload = fill(ctx.pattern, value);
      SCOPED_TRACE(std::string(ctx.operation) + " " + payload);
      auto decoded = decode(ctx.operation, payload);
      // The presence of an index is the expected outcome, so one comparison covers accepted and
      // refused rows.
      ASSERT_EQ(decoded.ok(), expected.has_value());
      if (expected) {
        EXPECT_EQ(ctx.variant(decoded.value()), *expected);
      }
    }
  }
}

// Goes from the enumerator back to the request's spelling. The import format is the telling case,
// since keepassKdbx is written "keepass-kdbx" in a request.
TEST(PayloadRules, EnumerationTextsAreTheRequestTexts) {
  EXPECT_EQ(variant_text(ImportFormat::keepassKdbx), "keepass-kdbx");
  EXPECT_EQ(variant_text(ProviderAuthorization::systemCredentialProviderForeground),
            "systemCredentialProviderForeground");
  EXPECT_EQ(variant_text(GeneratorType::diceware), "diceware");
}

// The form of a nested record is independent of the form around it: an object may hold arrays, an
// array may hold objects, and one list may mix both. Each nested record keeps its own rules for
// length, foreign names and presence.
TEST(PayloadRules, NestedRecordsInEitherFormWhateverTheOuterForm) {
  run({
      // ServiceIdentifier: objects and two-element arrays mixed, order and duplicates kept
      {"autofill.queryCandidates",
       R"({"sessionHandle":"h","serviceIdentifiers":[["domain","a"],{"identifier":"b","kind":"url"},["app","a"],["domain","a"]],"purpose":"any"})",
       true, on<AutofillQueryPayload>([](auto& p) {
         // The fourth element repeats the first, so a size of 4 shows that duplicates are not
         // merged. It also guards the indexed reads below.
         ASSERT_EQ(p.serviceIdentifiers.size(), 4u);
         // This element is an object that names its identifier before its kind; the array elements
         // around it depend on position instead.
         EXPECT_EQ(p.serviceIdentifiers[1].kind, ServiceIdentifierKind::url);
         EXPECT_EQ(p.serviceIdentifiers[1].identifier.view(), "b");
         EXPECT_EQ(p.serviceIdentifiers[2].kind, ServiceIdentifierKind::app);
         EXPECT_EQ(p.serviceIdentifiers[3].identifier.view(), "a");
       })},
      {"autofill.revealCredential",
       R"(["h","i",[{"kind":{"app":null},"identifier":"x"}],"oneTimeCode",true,"systemCredentialPicker"])", true,
       on<RevealPayload>([](auto& p) {
         // Nests three forms: an array payload holds an object identifier, whose kind is written
         // in the object form of an enumeration.
         ASSERT_EQ(p.serviceIdentifiers.size(), 1u);
         EXPECT_EQ(p.serviceIdentifiers[0].kind, ServiceIdentifierKind::app);
         // The elements after the list must still land in their own members, whatever shape the
         // list's elements had.
         EXPECT_EQ(p.purpose, AutofillPurpose::oneTimeCode);
         EXPECT_TRUE(p.allowUnmatched);
       })},
      {"autofill.queryCandidates", R"(["h",[["domain"]],"any"])", false},
      {"autofill.queryCandidates", R"(["h",[["domain","a",null]],"any"])", false},
      {"autofill.queryCandidates", R"(["h",[{"kind":"url"}],"any"])", false},
      {"autofill.queryCandidates", R"(["h",[{"kind":"url","identifier":"b","port":null}],"any"])", false},
      {"autofill.queryCandidates", R"(["h",[{"kind":"url","identifier":5}],"any"])", false},
      {"autofill.queryCandidates", R"(["h",[["URL","a"]],"any"])", false},
      {"autofill.queryCandidates", R"(["h",[["a","domain"]],"any"])", false},
      {"autofill.queryCandidates", R"(["h",[null],"any"])", false},
      {"autofill.queryCandidates", R"(["h",["domain"],"any"])", false},
      {"autofill.queryCandidates", R"(["h",[["domain","a"],7],"any"])", false},
      {"autofill.queryCandidates", R"(["h",null,"any"])", false},
      {"autofill.queryCandidates", R"(["h",{"kind":"url","identifier":"b"},"any"])", false},
      // GeneratorOptions
      {"generator.generate", R"([["random"],"userVisible"])", true, on<GeneratorPayload>([](auto& p) {
         // Only the generator type is required, so an array of one element is a complete set of
         // options.
         const GeneratorOptions& o = p.options;
         EXPECT_EQ(o.generatorType, GeneratorType::random);
         // These three are optional and stay unset; the five flags below have the default false.
         // The difference shows in later rows, where null is accepted for length but refused for
         // lowercase.
         EXPECT_FALSE(o.length || o.dicewareWords || o.dicewareSeparator);
         EXPECT_FALSE(o.lowercase || o.uppercase || o.numbers || o.symbols || o.ambiguous);
       })},
      {"generator.generate", R"({"options":["random",20,true,true],"reveal":"userVisible"})", true,
       on<GeneratorPayload>([](auto& p) {
         // By position the options are type, length, lowercase, uppercase, numbers, symbols,
         // ambiguous, word count and separator. The four elements given here end at uppercase, so
         // the remaining flags keep false.
         EXPECT_EQ(p.options.length, 20u);
         EXPECT_TRUE(p.options.lowercase && p.options.uppercase);
         EXPECT_FALSE(p.options.numbers || p.options.symbols || p.options.ambiguous);
       })},
      {"generator.generate", R"([["random",null,true],"userVisible"])", true, on<GeneratorPayload>([](auto& p) {
         // The null occupies the position of length, which lets the third element set lowercase
         // without a length being chosen.
         EXPECT_FALSE(p.options.length);
         EXPECT_TRUE(p.options.lowercase);
       })},
      {"generator.generate", R"([["diceware",null,false,false,false,false,true,5,""],"userVisible"])", true,
       on<GeneratorPayload>([](auto& p) {
         // All nine positions are filled. The single true is seventh and must reach ambiguous,
         // with 5 and the empty text following in the eighth and ninth places.
         EXPECT_TRUE(p.options.ambiguous);
         EXPECT_EQ(p.options.dicewareWords, 5u);
         ASSERT_TRUE(p.options.dicewareSeparator);
         // An empty separator is a setting of its own and differs from null, which leaves the
         // member unset in the next row.
         EXPECT_TRUE(p.options.dicewareSeparator->empty());
       })},
      {"generator.generate", R"([{"generatorType":"pin","length":null,"dicewareSeparator":null},"userVisible"])", true,
       on<GeneratorPayload>([](auto& p) { EXPECT_FALSE(p.options.length || p.options.dicewareSeparator); })},
      {"generator.generate", R"([["random",null,1],"userVisible"])", false},
      {"generator.generate", R"([["random",-1],"userVisible"])", false},
      {"generator.generate", R"([["random",12.0],"userVisible"])", false},
      {"generator.generate", R"([["random","12"],"userVisible"])", false},
      {"generator.generate", R"([["random",null,false,false,false,false,false,null,null,null],"userVisible"])", false},
      {"generator.generate", R"([[],"userVisible"])", false},
      {"generator.generate", R"([[null],"userVisible"])", false},
      {"generator.generate", R"([{"generatorType":"pin","lowercase":null},"userVisible"])", false},
      {"generator.generate", R"([{"length":4},"userVisible"])", false},
      {"generator.generate", R"([{"generatorType":"pin","separator":null},"userVisible"])", false},
      {"generator.generate", R"([null,"userVisible"])", false},
      {"generator.generate", R"(["pin","userVisible"])", false},
      // RecoveryPolicy: five unsigned values, every one required
      {"recovery.updatePolicy", R"(["h",[0,720,3650,500,365]])", true, on<RecoveryUpdatePayload>([](auto& p) {
         // The five values all differ, so two members swapped in the record's order would be
         // noticed. Zero is accepted, as it is for any unsigned member.
         EXPECT_EQ(p.policy.trashRetentionDays, 0u);
         EXPECT_EQ(p.policy.automaticSnapshotIntervalHours, 720u);
         EXPECT_EQ(p.policy.automaticSnapshotRetentionDays, 3650u);
         EXPECT_EQ(p.policy.maxAutomaticSnapshots, 500u);
         EXPECT_EQ(p.policy.restoreVerificationIntervalDays, 365u);
       })},
      {"recovery.updatePolicy",
       R"({"sessionHandle":"h","policy":{"trashRetentionDays":30,"automaticSnapshotIntervalHours":0,"automaticSnapshotRetentionDays":1,"maxAutomaticSnapshots":2,"restoreVerificationIntervalDays":3}})",
       true, on<RecoveryUpdatePayload>([](auto& p) {
         // In the object form the values are found by name. The rows after this one show that a
         // missing name and a null are both refused, since no member of the policy has a default.
         EXPECT_EQ(p.policy.trashRetentionDays, 30u);
         EXPECT_EQ(p.policy.automaticSnapshotIntervalHours, 0u);
         EXPECT_EQ(p.policy.maxAutomaticSnapshots, 2u);
       })},
      {"recovery.updatePolicy",
       R"({"sessionHandle":"h","policy":{"trashRetentionDays":30,"automaticSnapshotIntervalHours":1,"automaticSnapshotRetentionDays":1,"restoreVerificationIntervalDays":3}})",
       false},
      {"recovery.updatePolicy",
       R"({"sessionHandle":"h","policy":{"trashRetentionDays":30,"automaticSnapshotIntervalHours":1,"automaticSnapshotRetentionDays":1,"maxAutomaticSnapshots":null,"restoreVerificationIntervalDays":3}})",
       false},
      {"recovery.updatePolicy", R"(["h",[1,1,1,1]])", false},
      {"recovery.updatePolicy", R"(["h",[1,1,1,1,1,1]])", false},
      {"recovery.updatePolicy", R"(["h",[1,1,null,1,1]])", false},
      {"recovery.updatePolicy", R"(["h",null])", false},
      // SyncResolutionV3: the choices map defaults to empty; the wrap choice must hold its place in an array
      {"sync.resolve", R"({"sessionHandle":"h","encryptedRemote":"r","resolution":{}})", true,
       on<SyncResolvePayload>([](auto& p) {
         // The empty object leaves out both members. The array form has no such short cut: [] and
         // [{}] are refused below, because the wrap choice needs its position filled, if only with
         // null.
         EXPECT_TRUE(p.resolution.recordChoices.empty());
         EXPECT_FALSE(p.resolution.credentialWrapChoice);
       })},
      {"sync.resolve", R"(["h","r",[{},null]])", true, on<SyncResolvePayload>([](auto& p) {
         EXPECT_TRUE(p.resolution.recordChoices.empty());
         EXPECT_FALSE(p.resolution.credentialWrapChoice);
       })},
      {"sync.resolve", R"(["h","r",[{"record:a":"remote"},"remote"]])", true, on<SyncResolvePayload>([](auto& p) {
         // The size is checked first, so the entry found below is the only one in the map.
         ASSERT_EQ(p.resolution.recordChoices.size(), 1u);
         EXPECT_EQ(p.resolution.recordChoices.find("record:a")->view(), "remote");
         // The last element of the inner array belongs to the credential wrap choice and not to
         // the map, although both carry the text "remote" here.
         EXPECT_EQ(p.resolution.credentialWrapChoice->view(), "remote");
       })},
      {"sync.resolve",
       R"(["h","r",{"recordChoices":{"record:b":"LOCAL","":"remote","record:a":" local"},"credentialWrapChoice":null}])",
       true, on<SyncResolvePayload>([](auto& p) {
         const auto& choices = p.resolution.recordChoices;
         // Choices are kept as the texts that were sent. "LOCAL" and " local" are no more refused
         // here than the empty key is; decoding only demands that each value is a text.
         ASSERT_EQ(choices.size(), 3u);
         EXPECT_EQ(choices.find("")->view(), "remote");
         EXPECT_EQ(choices.find("record:a")->view(), " local");
         EXPECT_EQ(choices.find("record:b")->view(), "LOCAL");
         // A missing key gives a null pointer, which the checks above may skip only because their
         // keys stand in the payload.
         EXPECT_EQ(choices.find("record:c"), nullptr);
         // "record:" is the beginning of two stored keys and still finds nothing, so a lookup
         // needs the whole key.
         EXPECT_EQ(choices.find("record:"), nullptr);
         EXPECT_FALSE(p.resolution.credentialWrapChoice);
       })},
      {"sync.resolve", R"(["h","r",[{}]])", false},
      {"sync.resolve", R"(["h","r",[]])", false},
      {"sync.resolve", R"(["h","r",[null,null]])", false},
      {"sync.resolve", R"(["h","r",[{"a":1},null]])", false},
      {"sync.resolve", R"(["h","r",[{"a":null},null]])", false},
      {"sync.resolve", R"(["h","r",[{},null,null]])", false},
      {"sync.resolve", R"(["h","r",[{},5]])", false},
      {"sync.resolve", R"(["h","r",{"recordChoices":null}])", false},
      {"sync.resolve", R"(["h","r",{"recordChoices":[]}])", false},
      {"sync.resolve", R"(["h","r",{"recordChoices":"local"}])", false},
      {"sync.resolve", R"(["h","r",{"credentialWrapChoice":"local","x":null}])", false},
      {"sync.resolve", R"(["h","r",null])", false},
      {"sync.resolve", R"(["h","r","local"])", false},
  });
}

// Lists keep order and repetition, and an empty list is valid. A null or an element of the wrong
// type refuses the whole payload instead of being dropped. Maps must be JSON objects, so an empty
// array does not pass for an empty map.
TEST(PayloadRules, ListsAndMaps) {
  run({
      {"item.trash", R"({"sessionHandle":"h","itemIds":[]})", true,
       on<ItemIdsPayload>([](auto& p) { EXPECT_TRUE(p.itemIds.empty()); })},
      {"item.trash", R"({"sessionHandle":"h","itemIds":["b","a","b"]})", true, on<ItemIdsPayload>([](auto& p) {
         // Both "b" entries survive in their places. The decoder neither sorts nor merges the ids
         // it is given.
         ASSERT_EQ(p.itemIds.size(), 3u);
         EXPECT_EQ(p.itemIds[0].view(), "b");
         EXPECT_EQ(p.itemIds[1].view(), "a");
         EXPECT_EQ(p.itemIds[2].view(), "b");
       })},
      {"item.trash", R"({"sessionHandle":"h","itemIds":["a",1]})", false},
      {"item.trash", R"({"sessionHandle":"h","itemIds":[null]})", false},
      {"item.trash", R"({"sessionHandle":"h","itemIds":"a"})", false},
      {"item.trash", R"({"sessionHandle":"h","itemIds":null})", false},
      {"item.trash", R"({"sessionHandle":"h","itemIds":{"a":"b"}})", false},
      {"tag.merge", R"(["h",[],"t"])", true, on<TagMergePayload>([](auto& p) { EXPECT_TRUE(p.sourceTags.empty()); })},
      {"tag.addToItems", R"(["h",["i"],["t",["u"]]])", false},
      {"passkey.providerCreate", R"(["h","r","u","U","x",[-7,-257,-7],[],"c","systemCredentialProviderForeground"])",
       true, on<PasskeyCreatePayload>([](auto& p) {
         // Compares the whole vector, which covers sign, order and the repeated -7 at once. The
         // next row shows that an empty list decodes too.
         EXPECT_EQ(p.supportedAlgorithms, (std::vector<std::int64_t>{-7, -257, -7}));
       })},
      {"passkey.providerCreate", R"(["h","r","u","U","x",[],[],"c","systemCredentialProviderForeground"])", true},
      {"passkey.providerCreate", R"(["h","r","u","U","x",[-7,"-7"],[],"c","systemCredentialProviderForeground"])",
       false},
      {"security.analyze", R"({"sessionHandle":"h","compromisedPasswords":{"b":0,"a":7,"":1},"reveal":"userVisible"})",
       true, on<SecurityAnalyzePayload>([](auto& p) {
         // The keys arrive as "b", "a" and the empty text, not in sorted order, and each must be
         // found afterwards.
         const auto& counts = p.compromisedPasswords;
         ASSERT_EQ(counts.size(), 3u);
         EXPECT_EQ(*counts.find(""), 1u);
         EXPECT_EQ(*counts.find("a"), 7u);
         // A count of zero is stored like any other, so the key is present with the value 0
         // instead of being absent.
         EXPECT_EQ(*counts.find("b"), 0u);
       })},
      {"security.analyze", R"({"sessionHandle":"h","compromisedPasswords":{"a":-1},"reveal":"userVisible"})", false},
      {"security.analyze", R"({"sessionHandle":"h","compromisedPasswords":{"a":null},"reveal":"userVisible"})", false},
      {"security.analyze", R"({"sessionHandle":"h","compromisedPasswords":{"a":"1"},"reveal":"userVisible"})", false},
      {"security.analyze", R"({"sessionHandle":"h","compromisedPasswords":[],"reveal":"userVisible"})", false},
      {"security.analyze", R"({"sessionHandle":"h","compromisedPasswords":null,"reveal":"userVisible"})", false},
  });
}

// When a name occurs twice the later value wins: an itemId of "x" followed by one of "y" decodes
// to "y", even with another member between them. A repeated name is not refused the way a foreign
// one is.
TEST(PayloadRules, RepeatedNameKeepsTheLastValueAndMemberOrderDoesNotMatter) {
  run({
      {"vault.summary", R"({"sessionHandle":"a","sessionHandle":"b"})", true,
       on<SessionPayload>([](auto& p) { EXPECT_EQ(p.sessionHandle.view(), "b"); })},
      {"item.markUsed", R"({"itemId":"x","sessionHandle":"h","itemId":"y"})", true,
       on<ItemIdPayload>([](auto& p) { EXPECT_EQ(p.itemId.view(), "y"); })},
      {"item.reveal", R"({"reveal":"userVisible","itemId":"i","sessionHandle":"h"})", true,
       on<ItemRevealPayload>([](auto& p) {
         // The object lists its members in reverse order. Both texts are checked, since two text
         // members filled in the wrong places would otherwise still decode.
         EXPECT_EQ(p.sessionHandle.view(), "h");
         EXPECT_EQ(p.itemId.view(), "i");
       })},
  });
}

// Member names, variant texts and map keys are compared as the bytes the JSON
// reader unescaped: an escape that spells the name matches, an escaped byte
// more or less does not.
TEST(PayloadRules, NamesAndTextsAreMatchedAsTheirUnescapedBytes) {
  run({
      {"vault.summary", R"({"session\u0048andle":"h"})", true,
       on<SessionPayload>([](auto& p) { EXPECT_EQ(p.sessionHandle.view(), "h"); })},
      {"vault.summary", R"({"sessionHandle\u0000":"h"})", false},
      {"vault.summary", R"({"sessionHandl\u00e9":"h"})", false},
      {"vault.summary", R"({"session\u0068andle":"h"})", false},
      {"item.reveal", R"({"sessionHandle":"h","itemId":"i","reveal":"\u0075serVisible"})", true},
      {"item.reveal", R"({"sessionHandle":"h","itemId":"i","reveal":{"user\u0056isible":null}})", true},
      {"item.reveal", R"({"sessionHandle":"h","itemId":"i","reveal":"userVisible\u0000"})", false},
      {"item.reveal", R"({"sessionHandle":"h","itemId":"i","reveal":{"\u0000userVisible":null}})", false},
      {"autofill.queryCandidates", R"(["h",[{"\u006bind":"url","identifier":"b"}],"any"])", true,
       on<AutofillQueryPayload>([](auto& p) {
         ASSERT_EQ(p.serviceIdentifiers.size(), 1u);
         EXPECT_EQ(p.serviceIdentifiers[0].kind, ServiceIdentifierKind::url);
       })},
      {"sync.resolve", R"(["h","r",[{"record:\u0061":"local","record:a\u0000":"remote"},null]])", true,
       on<SyncResolvePayload>([](auto& p) {
         // The two keys differ only by a NUL byte at the end. They must stay two entries; a
         // comparison that stopped at that byte would treat them as one repeated name.
         const auto& choices = p.resolution.recordChoices;
         ASSERT_EQ(choices.size(), 2u);
         EXPECT_EQ(choices.find("record:a")->view(), "local");
         // The length 9 covers the eight characters of "record:a" and the NUL, which a view made
         // from the literal alone would lose.
         EXPECT_EQ(choices.find(std::string_view("record:a\0", 9))->view(), "remote");
       })},
  });
}

// The vault document inside the payload follows other rules than the payload itself. The member
// "extra" is accepted within the plaintext but refused beside it, as the last row shows. An id is
// still needed, and the document may be an object or an array, but not null or a text.
TEST(PayloadRules, VaultDocumentIsReadByTheDocumentReaderInEitherForm) {
  run({
      {"vault.create",
       R"({"plaintext":{"version":1,"id":"x","createdAt":"c","updatedAt":"u","extra":[1]},"password":"p"})", true,
       on<VaultCreatePayload>([](auto& p) {
         // Reads the id from the document to show that it was decoded into its own record, with
         // the unknown member beside it doing no harm.
         EXPECT_EQ(p.plaintext.id.view(), "x");
         EXPECT_EQ(p.password.view(), "p");
         EXPECT_FALSE(p.keyfileBase64);
       })},
      {"vault.create", R"([[1,"y","c","u"],"p",null])", true,
       on<VaultCreatePayload>([](auto& p) { EXPECT_EQ(p.plaintext.id.view(), "y"); })},
      {"vault.create", R"({"plaintext":{"version":1,"createdAt":"c","updatedAt":"u"},"password":"p"})", false},
      {"vault.create", R"({"plaintext":null,"password":"p"})", false},
      {"vault.create", R"({"plaintext":"doc","password":"p"})", false},
      {"vault.create",
       R"({"plaintext":{"version":1,"id":"x","createdAt":"c","updatedAt":"u"},"password":"p","extra":1})", false},
  });
}

}  // namespace
}  // namespace tolvane::platform::payload_test
