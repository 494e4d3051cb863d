// Member names, order, required members and array lengths of every payload
// record, checked through the operations that carry them. One row per record:
// the operations that use it, its members in order ('!' marks a member whose
// absence refuses the object form), one valid value per member, and the
// shortest array the record accepts (the longest holds every member).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/operation_catalogue.hpp"
#include "support/json/json_writer.hpp"
#include "tests/platform/payload_test_support.hpp"
#include "tests/platform/request_test_support.hpp"

namespace tolvane::platform::payload_test {
namespace {

// One row describes one record type. The tests derive both payload forms from it: the array form
// is a prefix of the values, the object form pairs each name with the value at the same position.
struct LayoutCase {
  const char* operations;
  // Confirms the alternative the variant holds. The rows of SessionPayload and
  // DeviceUnlockEnrollPayload list the same single member, so acceptance alone could not tell the
  // two apart; this check does.
  bool (*holds)(const PayloadRecord&);
  // Separated by spaces and split by members_of. The text "sessionHandle! discardChanges" means
  // two members, of which only the first is required. An empty text means a record without
  // members.
  const char* members;
  // The text of a JSON array with exactly as many elements as there are names in the members text,
  // in the same order. A name and its value are joined by index alone.
  const char* values;
  // Equals the position of the last required member, because an array can only leave members off
  // its end. In vault.rewrapCredentials the optional currentKeyfileBase64 stands third and the
  // required newPassword fourth, so the minimum is 4 although three members are required.
  std::size_t array_min;
};

// Gives each record type a plain function with the same signature, so a row can store its check as
// a function pointer.
template <class R>
bool holds(const PayloadRecord& record) {
  return std::holds_alternative<R>(record);
}

const LayoutCase kLayouts[] = {
    {"system.info system.lockAll", &holds<EmptyPayload>, "", "[]", 0},
    {"vault.inspect", &holds<InspectPayload>, "encryptedVault!", R"(["v"])", 1},
    {"vault.create", &holds<VaultCreatePayload>, "plaintext! password! keyfileBase64",
     R"([{"version":1,"id":"x","createdAt":"c","updatedAt":"u"},"pw","a2V5"])", 2},
    {"vault.unlock", &holds<UnlockPayload>, "encryptedVault! password! keyfileBase64 legacyMigration unpersisted",
     R"(["v","pw","a2V5","prepareV3",true])", 2},
    {"deviceEnrollment.list settings.get vault.summary vault.prepareSave passkey.providerIndex "
     "passkey.lifecycleList recovery.getPolicy recovery.applyTrashRetention organization.list tag.undoLast",
     &holds<SessionPayload>, "sessionHandle!", R"(["h"])", 1},
    {"deviceUnlock.enroll", &holds<DeviceUnlockEnrollPayload>, "sessionHandle!", R"(["h"])", 1},
    {"vault.lock", &holds<LockPayload>, "sessionHandle! discardChanges", R"(["h",true])", 1},
    {"vault.confirmPersisted", &holds<ConfirmPersistedPayload>, "sessionHandle! saveToken!", R"(["h","t"])", 2},
    {"vault.rewrapCredentials", &holds<RewrapCredentialsPayload>,
     "sessionHandle! currentPassword! currentKeyfileBase64 newPassword! newKeyfileBase64",
     R"(["h","old",null,"new","a2V5"])", 4},
    {"settings.update", &holds<SettingsUpdatePayload>, "sessionHandle! settings!", R"(["h",{"a":1}])", 2},
    {"deviceUnlock.unlock", &holds<DeviceUnlockPayload>, "encryptedVault! enrollmentBase64! unpersisted",
     R"(["v","e",true])", 2},
    {"deviceEnrollment.review deviceEnrollment.approve", &holds<DeviceEnrollmentReviewPayload>,
     "sessionHandle! enrollmentCode!", R"(["h","c"])", 2},
    {"deviceEnrollment.revoke", &holds<DeviceRevokePayload>, "sessionHandle! deviceId!", R"(["h","d"])", 2},
    {"sync.review", &holds<SyncReviewPayload>, "sessionHandle! encryptedRemote!", R"(["h","r"])", 2},
    {"sync.resolve", &holds<SyncResolvePayload>, "sessionHandle! encryptedRemote! resolution!",
     R"(["h","r",[{"record:a":"local"},"remote"]])", 3},
    {"generator.generate", &holds<GeneratorPayload>, "options! reveal!", R"([["pin",6],"userVisible"])", 2},
    {"security.analyze", &holds<SecurityAnalyzePayload>,
     "sessionHandle! compromisedPasswords nowUnixMs staleThresholdDays expiringSoonDays reveal!",
     R"(["h",{"i":3},-5,365,30,"userVisible"])", 6},
    {"security.checkPasswordReuse", &holds<SecurityPasswordReusePayload>,
     "sessionHandle! password! currentItemId reveal!", R"(["h","pw","i","userVisible"])", 4},
    {"import.apply", &holds<ImportApplyPayload>,
     "sessionHandle! format! sourceBase64! password keyfileBase64 keepFolderStructure reveal!",
     R"(["h","keepass-kdbx","c3Jj","pw","a2V5",false,"userVisible"])", 7},
    {"recovery.updatePolicy", &holds<RecoveryUpdatePayload>, "sessionHandle! policy!", R"(["h",[30,24,30,10,7]])", 2},
    {"item.list", &holds<ItemListPayload>, "sessionHandle! scope includeCollectionPreviews reveal searchQuery",
     R"(["h","trash",true,"userVisible","q"])", 1},
    {"item.reveal", &holds<ItemRevealPayload>, "sessionHandle! itemId! reveal!", R"(["h","i","userVisible"])", 3},
    {"item.create", &holds<ItemCreatePayload>, "sessionHandle! item!", R"(["h",{"type":"login"}])", 2},
    {"item.update", &holds<ItemUpdatePayload>, "sessionHandle! itemId! item!", R"(["h","i",{"type":"login"}])", 3},
    {"item.trash item.restore item.purge", &holds<ItemIdsPayload>, "sessionHandle! itemIds!", R"(["h",["a","b"]])", 2},
    {"item.setFavorite", &holds<FavoriteItemsPayload>, "sessionHandle! itemIds! favorite!", R"(["h",["a"],true])", 3},
    {"item.restoreVersion", &holds<ItemVersionPayload>, "sessionHandle! itemId! versionId!", R"(["h","i","v"])", 3},
    {"item.markUsed item.clearHistory", &holds<ItemIdPayload>, "sessionHandle! itemId!", R"(["h","i"])", 2},
    {"attachment.add", &holds<AttachmentAddPayload>, "sessionHandle! itemId! name! mimeType bytesBase64!",
     R"(["h","i","n","text/plain","Ynl0ZXM="])", 5},
    {"attachment.read", &holds<AttachmentRevealPayload>, "sessionHandle! itemId! attachmentId! reveal!",
     R"(["h","i","a","userVisible"])", 4},
    {"attachment.remove", &holds<AttachmentRemovePayload>, "sessionHandle! itemId! attachmentId!", R"(["h","i","a"])",
     3},
    {"totp.generate", &holds<TotpGeneratePayload>, "sessionHandle! itemId! totpId atUnixSeconds reveal!",
     R"(["h","i","t",59,"userVisible"])", 5},
    {"totp.generateRaw", &holds<RawTotpGeneratePayload>, "totp! atUnixSeconds reveal!",
     R"([{"secret":"JBSWY3DP"},59,"userVisible"])", 3},
    {"folder.create", &holds<FolderCreatePayload>, "sessionHandle! name! parentId icon", R"(["h","n","p","star"])", 2},
    {"folder.update", &holds<FolderUpdatePayload>, "sessionHandle! folderId! name! parentId icon",
     R"(["h","f","n","p","star"])", 3},
    {"folder.delete", &holds<FolderDeletePayload>, "sessionHandle! folderId!", R"(["h","f"])", 2},
    {"folder.moveItems", &holds<FolderMoveItemsPayload>, "sessionHandle! itemIds! folderId", R"(["h",["a"],"f"])", 2},
    {"tag.create tag.delete", &holds<TagPayload>, "sessionHandle! tag!", R"(["h","t"])", 2},
    {"tag.rename", &holds<TagRenamePayload>, "sessionHandle! oldTag! newTag!", R"(["h","a","b"])", 3},
    {"tag.merge", &holds<TagMergePayload>, "sessionHandle! sourceTags! targetTag!", R"(["h",["a"],"b"])", 3},
    {"tag.addToItems", &holds<TagItemsPayload>, "sessionHandle! itemIds! tags!", R"(["h",["i"],["t"]])", 3},
    {"tag.removeFromItems", &holds<TagRemoveItemsPayload>, "sessionHandle! itemIds! tag!", R"(["h",["i"],"t"])", 3},
    {"tag.updateMetadata", &holds<TagMetadataPayload>, "sessionHandle! tag! deprecated icon aliases",
     R"(["h","t",true,"i",["x"]])", 2},
    {"autofill.queryCandidates", &holds<AutofillQueryPayload>,
     "sessionHandle! serviceIdentifiers! purpose! allowUnmatched", R"(["h",[["domain","a.example"]],"any",true])", 3},
    {"autofill.revealCredential", &holds<RevealPayload>,
     "sessionHandle! itemId! serviceIdentifiers! purpose! allowUnmatched interaction!",
     R"(["h","i",[{"kind":"url","identifier":"https://a.example"}],"password",false,"systemCredentialPicker"])", 6},
    {"passkey.providerQuery", &holds<PasskeyQueryPayload>, "sessionHandle! rpId! allowedCredentialIds",
     R"(["h","a.example",["Y3JlZA"]])", 2},
    {"passkey.providerAssert", &holds<AssertPayload>,
     "sessionHandle! itemId! passkeyId! rpId! allowedCredentialIds clientDataHash! authorization!",
     R"(["h","i","p","a.example",[],"aGFzaA","systemCredentialProviderForeground"])", 7},
    {"passkey.providerCreate", &holds<PasskeyCreatePayload>,
     "sessionHandle! rpId! username! userDisplayName! userHandle! supportedAlgorithms! excludedCredentialIds "
     "clientDataHash! authorization!",
     R"(["h","a.example","u","U","dWg",[-7,-257],[],"aGFzaA","systemCredentialProviderForeground"])", 9},
    {"passkey.lifecycleSetState", &holds<SetStatePayload>, "sessionHandle! itemId! passkeyId! state!",
     R"(["h","i","p","hidden"])", 4},
    {"passkey.lifecycleDelete", &holds<DeletePayload>, "sessionHandle! itemId! passkeyId!", R"(["h","i","p"])", 3},
    {"passkey.signalUnknownCredential", &holds<SignalUnknownPayload>, "sessionHandle! rpId! credentialId!",
     R"(["h","a.example","Y3JlZA"])", 3},
    {"passkey.signalAllAcceptedCredentials", &holds<SignalAcceptedPayload>,
     "sessionHandle! rpId! userHandle! acceptedCredentialIds!", R"(["h","a.example","dWg",["Y3JlZA"]])", 4},
    {"passkey.signalCurrentUserDetails", &holds<SignalUserDetailsPayload>,
     "sessionHandle! rpId! userHandle! username! userDisplayName", R"(["h","a.example","dWg","u","U"])", 4},
    {"passkey.confirmBackup", &holds<ConfirmBackupPayload>, "sessionHandle! kind! backedUpGenerationSha256!",
     R"(["h","encryptedSync","sha256:00"])", 3},
};

// The 71 operations in their catalogue order.
constexpr const char* kAllOperations =
    "system.info system.lockAll vault.inspect vault.create vault.unlock deviceUnlock.enroll deviceUnlock.unlock "
    "deviceEnrollment.request deviceEnrollment.unlock deviceEnrollment.list deviceEnrollment.review "
    "deviceEnrollment.approve deviceEnrollment.revoke sync.review sync.resolve settings.get settings.update "
    "vault.summary vault.rewrapCredentials vault.prepareSave vault.confirmPersisted vault.lock passkey.providerQuery "
    "passkey.providerIndex passkey.providerAssert passkey.providerCreate passkey.lifecycleList "
    "passkey.lifecycleSetState passkey.lifecycleDelete passkey.confirmBackup passkey.signalUnknownCredential "
    "passkey.signalAllAcceptedCredentials passkey.signalCurrentUserDetails autofill.queryCandidates "
    "autofill.revealCredential item.list item.reveal item.create item.update item.markUsed item.setFavorite "
    "item.trash item.restore item.purge item.restoreVersion item.clearHistory attachment.add attachment.read "
    "attachment.remove totp.generate totp.generateRaw recovery.getPolicy recovery.updatePolicy "
    "recovery.applyTrashRetention organization.list folder.create folder.update folder.delete folder.moveItems "
    "tag.create tag.rename tag.merge tag.delete tag.undoLast tag.updateMetadata tag.addToItems "
    "tag.removeFromItems generator.generate security.analyze security.checkPasswordReuse import.apply";

// Splits at runs of whitespace and so never returns an empty word. An empty text gives an empty
// vector, which is how the row of system.info ends up with no members.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  // The braces matter: with parentheses around std::string(text) this line would declare a
  // function instead of a stream.
  std::istringstream in{std::string(text)};
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

struct Member {
  std::string name;
  bool required;
};

// Turns the members text into names as they appear in JSON plus a flag. For "sessionHandle!
// discardChanges" it returns sessionHandle as required and discardChanges as not required.
std::vector<Member> members_of(const LayoutCase& c) {
  std::vector<Member> out;
  for (std::string w : words(c.members)) {
    // Calling back() is defined here because words gives no empty strings. The flag has to be read
    // before the mark is removed on the next line.
    const bool required = w.back() == '!';
    if (required) w.pop_back();
    out.push_back({w, required});
  }
  return out;
}

// Parses the row's text anew on each call and moves the array out of the temporary, so each caller
// owns its values. The text must be a JSON array, because the result of as_array is dereferenced
// directly.
JsonArray values_of(const LayoutCase& c) { return std::move(*parse(c.values).as_array()); }

// Builds the array form cut to its first `count` elements. The count must not exceed the number of
// values. Elements are cloned because the callers go on using the same values for the next length.
JsonValue array_of(const JsonArray& values, std::size_t count) {
  JsonArray prefix;
  for (std::size_t i = 0; i < count; ++i) prefix.push_back(values[i].clone());
  return prefix;
}

// The object form holding every member except `skip`, plus `extra` members.
JsonValue object_of(const std::vector<Member>& members, const JsonArray& values, std::size_t skip,
                    JsonObject::Members extra = {}) {
  // The extra members stand ahead of the real ones, which follow in record order. Values are
  // cloned so that one parsed row can serve many payloads.
  for (std::size_t i = 0; i < members.size(); ++i) {
    // A skip index equal to members.size() matches no member, so callers pass that to get the
    // complete object.
    if (i != skip) extra.emplace_back(SecureString(std::string_view(members[i].name)), values[i].clone());
  }
  return JsonObject::from_members(std::move(extra));
}

// Decodes through the rvalue overload and, on a refusal, also checks the error. Tests that go
// through here therefore only compare ok() and still notice a refusal that carries another code or
// message.
Result<PayloadRecord, ApiError> decode_value(std::string_view op, JsonValue payload) {
  auto decoded = decode_operation_payload(op, std::move(payload));
  if (!decoded.ok()) {
    // A fatal assertion is not possible in a function that returns a value, so this one records
    // the failure and carries on.
    EXPECT_EQ(decoded.error(), (ApiError{"invalid_input", "The request payload is invalid"}));
  }
  return decoded;
}

// Tries each length from zero to the full array. For vault.lock, with two members and a minimum of
// 1, the empty array must be refused while ["h"] and ["h",true] are accepted.
TEST(PayloadLayout, ArrayFormAcceptsLengthsFromItsMinimumToOneElementPerMember) {
  for (const LayoutCase& c : kLayouts) {
    const JsonArray values = values_of(c);
    // Guards the table itself: a row with one value too many or too few would pair names with the
    // wrong values in the object tests, and its maximum length would be wrong here.
    ASSERT_EQ(values.size(), members_of(c).size()) << c.members;
    for (const std::string& op : words(c.operations)) {
      for (std::size_t length = 0; length <= values.size(); ++length) {
        auto decoded = decode_value(op, array_of(values, length));
        // The expected result depends on the length alone, because a prefix of valid values can
        // only fail by ending before a required member.
        EXPECT_EQ(decoded.ok(), length >= c.array_min) << op << " with " << length << " elements";
        if (decoded.ok()) {
          EXPECT_TRUE(c.holds(decoded.value())) << op;
        }
      }
      // An element past the last member is refused whatever it holds. The null shows that a
      // surplus element is not taken for an absent one; for system.info the payload is then just
      // [null].
      for (const char* surplus : {"null", "\"x\"", "[]"}) {
        // Copied for each round, since the values are needed again for the next surplus element
        // and the next operation.
        JsonArray longer = clone_array(values);
        longer.push_back(parse(surplus));
        EXPECT_FALSE(decode_value(op, JsonValue(std::move(longer))).ok()) << op << " with a surplus " << surplus;
      }
    }
  }
}

// Leaves out one member at a time. For vault.unlock the object without password is refused, while
// the one without keyfileBase64 still decodes.
TEST(PayloadLayout, ObjectFormRefusesExactlyTheMissingRequiredMembers) {
  for (const LayoutCase& c : kLayouts) {
    const auto members = members_of(c);
    const JsonArray values = values_of(c);
    for (const std::string& op : words(c.operations)) {
      // The complete object has to decode first. Only then does a refusal in the loop below prove
      // that the member left out was the cause.
      auto full = decode_value(op, object_of(members, values, members.size()));
      ASSERT_TRUE(full.ok()) << op;
      EXPECT_TRUE(c.holds(full.value())) << op;
      for (std::size_t i = 0; i < members.size(); ++i) {
        EXPECT_EQ(decode_value(op, object_of(members, values, i)).ok(), !members[i].required)
            << op << " without " << members[i].name;
      }
    }
  }
}

// Starts from an object that decodes and adds a single foreign name, so the refusal can only come
// from that name.
TEST(PayloadLayout, ObjectFormRefusesEveryOtherName) {
  for (const LayoutCase& c : kLayouts) {
    const auto members = members_of(c);
    const JsonArray values = values_of(c);
    // One operation per row is enough here, as the operations of a row decode into the same record
    // type.
    const std::string op = words(c.operations).front();
    // Unknown names, null-valued or not, sorting before or after the real ones.
    for (const char* name : {"", "zzz", "Aaa", "payload", "kind", "identifier", "session_handle"}) {
      // Skips a name that is real for this record: "kind" is a member of the record of
      // passkey.confirmBackup. For the other rows "kind" and "identifier" are foreign at this
      // level, even where a nested service identifier has them.
      if (std::any_of(members.begin(), members.end(), [&](const Member& m) { return m.name == name; })) continue;
      // With null the test shows that a foreign member is not passed over as if it were absent.
      for (const char* value : {"null", "1"}) {
        JsonObject::Members extra;
        extra.emplace_back(SecureString(std::string_view(name)), parse(value));
        EXPECT_FALSE(decode_value(op, object_of(members, values, members.size(), std::move(extra))).ok())
            << op << " with member '" << name << "'";
      }
    }
    // A member's name in another form, with or without the real member beside it.
    for (std::size_t i = 0; i < members.size(); ++i) {
      // Yields four spellings per member. For sessionHandle they are "SessionHandle", the name
      // with a space after it, the name with a space before it, and the name with a NUL byte at
      // its end. The NUL comes from std::string(1, '\0') because appending a literal would stop at
      // that byte.
      for (std::string variant :
           {members[i].name, members[i].name + " ", " " + members[i].name, members[i].name + std::string(1, '\0')}) {
        // The first entry of the list is the unchanged name and becomes the capitalised variant
        // here; the other three already differ and are left alone. This needs member names that
        // begin with a lower-case letter.
        if (variant == members[i].name) variant[0] = static_cast<char>(std::toupper(variant[0]));
        // Without the real member, the variant must not stand in for it; beside the real member,
        // it must not be ignored as a duplicate. For an optional member the first case can fail
        // only because of the foreign name, as leaving that member out is allowed.
        for (bool keep_real : {false, true}) {
          JsonObject::Members extra;
          // Carries the real member's valid value, so the value gives no reason for a refusal.
          extra.emplace_back(SecureString(std::string_view(variant)), values[i].clone());
          auto payload = object_of(members, values, keep_real ? members.size() : i, std::move(extra));
          EXPECT_FALSE(decode_value(op, std::move(payload)).ok()) << op << " with '" << variant << "'";
        }
      }
    }
  }
}

// The expectation comes from the row's member names, so a record that gains or loses sessionHandle
// needs its row changed as well.
TEST(PayloadLayout, SessionHandleIsReportedForSessionOperationsOnly) {
  for (const LayoutCase& c : kLayouts) {
    const auto members = members_of(c);
    const bool has_session =
        std::any_of(members.begin(), members.end(), [](const Member& m) { return m.name == "sessionHandle"; });
    for (const std::string& op : words(c.operations)) {
      auto decoded = decode_value(op, parse(c.values));
      ASSERT_TRUE(decoded.ok()) << op;
      // The handle is a view obtained from the record, so the decoded result stays in a named
      // variable for as long as the view is read.
      const auto handle = payload_session_handle(decoded.value());
      EXPECT_EQ(handle.has_value(), has_session) << op;
      if (handle) {
        EXPECT_EQ(*handle, "h") << op;
      }
    }
  }
}

// Collects the operations of the table, adds the two that have no row, and compares the outcome
// with the full list of names.
TEST(PayloadLayout, EveryOperationHasItsRecordAndTheTwoOthersReadNothing) {
  // A multiset keeps repeated names, so an operation listed in two rows fails the comparison
  // instead of vanishing as it would in a set.
  std::multiset<std::string> covered;
  for (const LayoutCase& c : kLayouts) {
    for (const std::string& op : words(c.operations)) covered.insert(op);
  }
  for (const char* op : {"deviceEnrollment.request", "deviceEnrollment.unlock"}) {
    covered.insert(op);
    // Covers payloads that are neither object nor array, an unknown member and a filled array.
    // Records with members refuse these, while the two operations here must accept them all.
    for (const char* payload : {"null", "\"x\"", R"({"any":1})", "[1,2]", "{}"}) {
      auto decoded = decode(op, payload);
      ASSERT_TRUE(decoded.ok()) << op << " " << payload;
      EXPECT_TRUE(std::holds_alternative<std::monostate>(decoded.value()));
      EXPECT_FALSE(payload_session_handle(decoded.value()).has_value());
    }
  }
  const auto all = words(kAllOperations);
  EXPECT_EQ(all.size(), 71u);
  // Fails on a missing, repeated or unlisted operation. The order is not compared, since both
  // sides are sorted multisets.
  EXPECT_EQ(covered, std::multiset<std::string>(all.begin(), all.end()));
}

// Through the exported function: every operation decodes its payload before
// it takes the session table's lock, so a payload that does not decode is
// refused as such even with a handle that names no session, and a payload
// that decodes reaches the session lookup, which finds nothing.
class PayloadBeforeSession : public request_test::EmptyTableTest {};

TEST_F(PayloadBeforeSession, EveryOperationDecodesBeforeItLooksForItsSession) {
  const std::string invalid_payload =
      request_test::error_reply("invalid_input", "The request payload is invalid", "t-1");
  const std::string stale =
      request_test::error_reply("stale_session", "The vault session is locked or unavailable", "t-1");
  for (const LayoutCase& c : kLayouts) {
    const auto members = members_of(c);
    const bool has_session =
        std::any_of(members.begin(), members.end(), [](const Member& m) { return m.name == "sessionHandle"; });
    // Adds one element to the row's valid values, giving an array that is one too long for its
    // record. For session operations it still begins with the handle "h", so a lookup made before
    // decoding would answer with the stale-session error instead.
    JsonArray surplus = values_of(c);
    surplus.push_back(JsonValue());
    const std::string surplus_text(to_json_text(JsonValue(std::move(surplus))).view());
    for (const std::string& op : words(c.operations)) {
      EXPECT_EQ(request_test::send(request_test::request(op, surplus_text)), invalid_payload) << op;
      // Refused in both kinds of row: where the record has a sessionHandle, 5 is not a text; where
      // it has none, the name is foreign.
      EXPECT_EQ(request_test::send(request_test::request(op, R"({"sessionHandle":5})")), invalid_payload) << op;
      // Operations without a session have no lookup to reach, so the stale reply does not apply to
      // them.
      if (!has_session) continue;
      const std::string reply = request_test::send(request_test::request(op, c.values));
      const OperationEntry* info = find_operation(op);
      // Must stop the test on null, as the entry is dereferenced right below.
      ASSERT_NE(info, nullptr) << op;
      EXPECT_TRUE(info->lock == LockKind::whole || info->lock == LockKind::unlocked_merge) << op;
      // A check that needs no session may refuse a value before the lookup;
      // without one, the handle "h" names no open session.
      if (!info->has_check) {
        EXPECT_EQ(reply, stale) << op;
      } else {
        // Only shows that decoding succeeded. The reply may be the refusal of the operation's own
        // check or the stale-session error, and which of them depends on the operation.
        EXPECT_NE(reply, invalid_payload) << op;
      }
    }
  }
}

// Each name differs from a real one by case, a trailing space, a missing or an added part. The
// payload {} is one that system.info accepts, so a name matched too loosely would show up as a
// success.
TEST(PayloadLayout, OperationNamesMatchExactly) {
  for (const char* op : {"System.info", "system.info ", "system.Info", "system", "", "item.list.x"}) {
    EXPECT_FALSE(decode(op, "{}").ok()) << op;
  }
  // The explicit length 12 counts the NUL after the 11 characters of the name. Built from the
  // literal alone, the view would end before that byte and name the real operation.
  EXPECT_FALSE(decode(std::string_view("system.info\0", 12), "{}").ok());
}

TEST(PayloadLayout, ConstReferenceOverloadLeavesThePayloadUntouched) {
  const JsonValue payload = parse(R"({"sessionHandle":"h","itemId":"i"})");
  // Taken before decoding, so the comparison at the end has an independent copy to hold against
  // the payload.
  const JsonValue before = payload.clone();
  // The payload is a const lvalue, which selects the overload that decodes a clone.
  auto decoded = decode_operation_payload("item.markUsed", payload);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(as<ItemIdPayload>(decoded).itemId.view(), "i");
  EXPECT_EQ(payload, before);
}

}  // namespace
}  // namespace tolvane::platform::payload_test
