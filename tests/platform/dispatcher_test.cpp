// The dispatcher frame and the operations it answers without other services.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "platform/operation_catalogue.hpp"
#include "platform/request_hooks.hpp"
#include "request_test_support.hpp"

namespace tolvane::platform {
namespace {

using namespace request_test;

// Expected replies are whole texts compared byte for byte, so a change to a code, a message or the
// member order fails the cases that use them. The id t-1 is the one request() puts into what it
// builds.
const std::string kUnsupported =
    error_reply("unsupported_operation", "The requested operation is not supported", "t-1");
// The decoder's refusal. The cases use it to tell a payload that did not decode from one that
// decoded and failed later, at the session lookup, with kStale.
const std::string kInvalidPayload = error_reply("invalid_input", "The request payload is invalid", "t-1");
const std::string kPreviewsNeedReveal =
    error_reply("invalid_input", "Collection previews require explicit user-visible authorization", "t-1");
// Expected from deviceEnrollment.request and deviceEnrollment.unlock for payloads as different as
// none, an empty array and {"x":[null,1.5]}: the refusal does not depend on what was sent.
const std::string kUserVerification = error_reply(
    "user_verification_required",
    "Prompt-free device grants are disabled on Windows. Unlock with the master password and explicitly enable "
    "Windows Hello in Settings.",
    "t-1");

// The names as they stand inside the system.info reply, already in JSON form. Order and spelling
// both count, so an operation added, renamed or moved in the catalogue needs the same edit here.
const char kOperationNames[] =
    R"(["system.info","system.lockAll","vault.inspect","vault.create","vault.unlock","deviceUnlock.enroll",)"
    R"("deviceUnlock.unlock","deviceEnrollment.request","deviceEnrollment.unlock","deviceEnrollment.list",)"
    R"("deviceEnrollment.review","deviceEnrollment.approve","deviceEnrollment.revoke","sync.review","sync.resolve",)"
    R"("settings.get","settings.update","vault.summary","vault.rewrapCredentials","vault.prepareSave",)"
    R"("vault.confirmPersisted","vault.lock","passkey.providerQuery","passkey.providerIndex",)"
    R"("passkey.providerAssert","passkey.providerCreate","passkey.lifecycleList","passkey.lifecycleSetState",)"
    R"("passkey.lifecycleDelete","passkey.confirmBackup","passkey.signalUnknownCredential",)"
    R"("passkey.signalAllAcceptedCredentials","passkey.signalCurrentUserDetails","autofill.queryCandidates",)"
    R"("autofill.revealCredential","item.list","item.reveal","item.create","item.update","item.markUsed",)"
    R"("item.setFavorite","item.trash","item.restore","item.purge","item.restoreVersion","item.clearHistory",)"
    R"("attachment.add","attachment.read","attachment.remove","totp.generate","totp.generateRaw",)"
    R"("recovery.getPolicy","recovery.updatePolicy","recovery.applyTrashRetention","organization.list",)"
    R"("folder.create","folder.update","folder.delete","folder.moveItems","tag.create","tag.rename","tag.merge",)"
    R"("tag.delete","tag.undoLast","tag.updateMetadata","tag.addToItems","tag.removeFromItems",)"
    R"("generator.generate","security.analyze","security.checkPasswordReuse","import.apply"])";

// Members stand in alphabetical order, in the result as in the envelope around it. The two closing
// braces at the end close the result first and then the envelope.
const std::string kSystemInfo =
    std::string(R"({"protocolVersion":1,"requestId":"t-1","result":{"deviceIdentityStorage":)"
                R"("session-only; explicit-windows-hello","operations":)") +
    kOperationNames + R"(,"protocolVersion":1,"readFormats":[1,2,3],"writeFormat":3}})";

TEST(SystemInfo, AnswersTheSameObjectForEveryEmptyPayload) {
  for (const char* payload : {"", "{}", "[]"}) EXPECT_EQ(send(request("system.info", payload)), kSystemInfo);
  // The envelope itself may be an array too: version, request id and operation by position, here
  // with no payload element at all.
  EXPECT_EQ(send(R"([1,"t-1","system.info"])"), kSystemInfo);
}

TEST(SystemInfo, DoesNotCreateTheSessionTable) {
  // In a fresh process (started anew, not forked from this one), so that no
  // earlier test has created the table.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child process reports through its exit status, because a failed expectation inside it
  // would not reach the parent. Status 0 needs both the exact reply and a table that still does
  // not exist after the request.
  EXPECT_EXIT(
      {
        const bool answered = send(request("system.info")) == kSystemInfo;
        std::exit(answered && !session_table_created() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(OperationCatalogue, MatchesEveryNameExactlyAndNothingElse) {
  for (const OperationEntry& op : kOperations) {
    const OperationEntry* found = find_operation(op.name);
    ASSERT_NE(found, nullptr) << op.name;
    // Compares addresses, not names. If two entries shared a name, the lookup would return the
    // same one for both and the other entry would fail here.
    EXPECT_EQ(found, &op);
  }
  for (const char* near_miss : {"System.info", "system.Info", "system.info ", " system.info", "system.info\n",
                                "system.infos", "system.inf", "system", "", "vault.lockall"}) {
    EXPECT_EQ(find_operation(near_miss), nullptr) << near_miss;
  }
  // The explicit length 12 takes in the NUL after the 11 characters of the name. Built from the
  // literal alone, the view would end before the NUL and match system.info.
  EXPECT_EQ(find_operation(std::string_view("system.info\0", 12)), nullptr);
}

// One request and its exact reply. Both instantiations of DispatcherFrame use it, and so does the
// table of size limits in ImportLimits.
struct FrameCase {
  const char* what;
  std::string request;
  std::string reply;
};

// The fixture starts without sessions, so a request that gets as far as the lookup must miss,
// whatever handle it names. The cases rely on that: kStale means that all earlier checks passed.
class DispatcherFrame : public request_test::EmptyTableTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(DispatcherFrame, AnswersExactly) { EXPECT_EQ(send(GetParam().request), GetParam().reply) << GetParam().what; }

// Stands in a request where a handle belongs, but no case opens a session under it.
const std::string kUnknownHandle = std::string(43, 'A');

// The cases fix the order of the steps: operation name, payload decoding, rules that need no
// session, session lookup. For example, system.reboot with a null payload is unsupported, not
// invalid, and a numeric handle is an invalid payload, not a stale session. Tests are named by
// index because the descriptions contain spaces and commas, which a test name cannot hold.
INSTANTIATE_TEST_SUITE_P(
    Requests, DispatcherFrame,
    ::testing::Values(
        FrameCase{"capitalised name", request("System.info"), kUnsupported},
        FrameCase{"trailing space", request("system.info "), kUnsupported},
        FrameCase{"upper-case name", request("SYSTEM.INFO"), kUnsupported},
        FrameCase{"empty name", request(""), kUnsupported},
        FrameCase{"name with an escaped NUL", request(R"(system.info\u0000)"), kUnsupported},
        FrameCase{"unknown name, payload of the wrong shape", request("system.reboot", "null"), kUnsupported},
        FrameCase{"null payload of the empty record", request("system.info", "null"), kInvalidPayload},
        FrameCase{"empty record with a member", request("system.info", R"({"x":1})"), kInvalidPayload},
        FrameCase{"empty record with an element", request("system.lockAll", "[0]"), kInvalidPayload},
        FrameCase{"malformed payload and unknown handle: decoding first",
                  request("vault.summary", R"({"sessionHandle":5})"), kInvalidPayload},
        FrameCase{"missing payload of a session operation", request("vault.summary"), kInvalidPayload},
        FrameCase{"unknown handle", request("vault.summary", R"({"sessionHandle":")" + kUnknownHandle + R"("})"),
                  kStale},
        FrameCase{"unknown handle, array form", request("vault.summary", R"([")" + kUnknownHandle + R"("])"), kStale},
        FrameCase{"unknown handle of an operation without its service yet",
                  request("settings.get", R"({"sessionHandle":"x"})"), kStale},
        FrameCase{"lock with an unknown handle", request("vault.lock", R"({"sessionHandle":"x"})"), kStale},
        FrameCase{"a payload member named twice keeps its last value",
                  request("vault.summary", R"({"sessionHandle":5,"sessionHandle":"x"})"), kStale},
        FrameCase{"a payload member named twice, the last one malformed",
                  request("vault.summary", R"({"sessionHandle":"x","sessionHandle":5})"), kInvalidPayload},
        // The reveal rule of item.list comes before the session lookup.
        FrameCase{"previews without reveal",
                  request("item.list", R"({"sessionHandle":"x","includeCollectionPreviews":true})"),
                  kPreviewsNeedReveal},
        FrameCase{"a search of one space without reveal",
                  request("item.list", R"({"sessionHandle":"x","searchQuery":" "})"), kPreviewsNeedReveal},
        FrameCase{"an empty search without reveal", request("item.list", R"({"sessionHandle":"x","searchQuery":""})"),
                  kStale},
        FrameCase{
            "previews and search with reveal",
            request(
                "item.list",
                R"({"sessionHandle":"x","includeCollectionPreviews":true,"searchQuery":"q","reveal":"userVisible"})"),
            kStale},
        FrameCase{"neither previews nor search", request("item.list", R"({"sessionHandle":"x"})"), kStale},
        FrameCase{"prompt-free grant, no payload", request("deviceEnrollment.request"), kUserVerification},
        FrameCase{"prompt-free grant, empty array", request("deviceEnrollment.request", "[]"), kUserVerification},
        FrameCase{"prompt-free grant, any payload", request("deviceEnrollment.unlock", R"({"x":[null,1.5]})"),
                  kUserVerification}),
    [](const ::testing::TestParamInfo<FrameCase>& p) { return "case" + std::to_string(p.index); });

// The checks that need no session answer before the lookup, so an unknown
// handle shows whether a payload passed them (stale_session) or not.
const std::string kNotVaultJson = error_reply("invalid_vault_json", "The encrypted vault is not valid JSON", "t-1");
// Expected for text, null and an array alike. Settings of {} get past this check and answer
// kStale.
const std::string kSettingsNotObject = error_reply("invalid_settings", "Vault settings must be a JSON object", "t-1");
const std::string kBadAttachment = error_reply("invalid_attachment", "The attachment payload is invalid", "t-1");
// An option counts as given when it is not null: keepFolderStructure false with google-csv is
// refused just like true would be, while null leaves it out.
const std::string kImportOptions =
    error_reply("invalid_import_options", "KeePass credentials and folder options require the KeePass format", "t-1");
// Shares its code with the key file limit below. Only the message tells which of the two texts was
// too long, so the cases need the whole reply.
const std::string kSourceTooLarge =
    error_reply("import_source_too_large", "The import source exceeds its size limit", "t-1");
const std::string kKeyfileTooLarge =
    error_reply("import_source_too_large", "The KeePass key file exceeds the 10 MiB limit", "t-1");
// The password has a code of its own, and its limit is counted in characters rather than in
// decoded bytes.
const std::string kPasswordTooLarge =
    error_reply("import_credentials_too_large", "The KeePass password exceeds the 1 MiB character limit", "t-1");
const std::string kBadImport = error_reply("invalid_import", "The import source is invalid", "t-1");
// Separate from invalid_import, which lets a case with both texts malformed show that the source
// is decoded first.
const std::string kBadImportKeyfile = error_reply("invalid_import_keyfile", "The KeePass key file is invalid", "t-1");

// Enough of a document for vault.create to get past decoding; the two times are plain letters
// because no case here gets as far as using them.
const std::string kMinimalDocument = R"({"version":1,"id":"x","createdAt":"c","updatedAt":"u"})";

// The password is one byte over the limit, so a request whose key file
// passes reaches the service and is refused there before any key derivation.
std::string vault_create(std::string_view keyfile) {
  // The key file is spliced in as a JSON token, so callers pass it with its quotes or pass null.
  // The password is 1025 bytes long, which makes kInvalidData the sign that the key file was
  // accepted.
  return request("vault.create", R"({"plaintext":)" + kMinimalDocument + R"(,"password":")" + std::string(1025, 'p') +
                                     R"(","keyfileBase64":)" + std::string(keyfile) + "}");
}

// Array form, by position: handle, current password, current key file, new password, new key file.
// Both key files are JSON tokens with their own quotes. The handle x is unknown, so two good key
// files end in kStale.
std::string rewrap(std::string_view current_keyfile, std::string_view new_keyfile) {
  return request("vault.rewrapCredentials",
                 R"(["x","old",)" + std::string(current_keyfile) + R"(,"new",)" + std::string(new_keyfile) + "]");
}

std::string attachment_add(std::string_view bytes) {
  // Unlike the key file helpers, this one adds the quotes itself. The text goes in unescaped and
  // must hold no quote or backslash.
  return request("attachment.add",
                 R"({"sessionHandle":"x","itemId":"i","name":"n","bytesBase64":")" + std::string(bytes) + R"("})");
}

// import.apply in array form: handle, format, source, password, key file,
// keepFolderStructure, reveal. Texts are given with their quotes.
std::string import_apply(std::string_view format, std::string_view source, std::string_view password = "null",
                         std::string_view keyfile = "null", std::string_view keep = "null") {
  // Only the format gets its quotes here; the other arguments are finished JSON tokens, so null,
  // false and quoted text can all be passed. The reveal element is fixed, which keeps the reveal
  // rule out of these cases.
  return request("import.apply", R"(["x",")" + std::string(format) + R"(",)" + std::string(source) + "," +
                                     std::string(password) + "," + std::string(keyfile) + "," + std::string(keep) +
                                     R"(,"userVisible"])");
}

// Adds quotes and escapes nothing, which is enough for the base64 symbols, exclamation marks and
// emoji passed to it.
std::string json_text(std::string_view text) { return '"' + std::string(text) + '"'; }
// Canonical base64 of zero bytes, `length` symbols (a multiple of four).
std::string zeros_base64(std::size_t length) { return json_text(std::string(length, 'A')); }
// Repeats a whole string. The fill constructor of std::string repeats a single char and could not
// repeat an emoji, which takes four bytes in UTF-8.
std::string repeated(std::string_view unit, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += unit;
  return text;
}

// Lengths of base64 text, not of decoded bytes. 10 MiB is 10,485,760 bytes, or 3,495,254 groups of
// up to three bytes, and at four symbols a group that makes 13,981,016.
constexpr std::size_t kCsvLimit = 13'981'016;
// The limit of the KeePass source, and a multiple of four like the CSV one. The JSON format is
// only shown to accept more than the CSV limit.
constexpr std::size_t kSourceLimit = 69'905'068;
// The encoded length of the 10 MiB that the refusal message names. It equals the CSV limit in
// value but is checked on a different member.
constexpr std::size_t kKeyfileLimit = 13'981'016;
// An emoji outside the basic plane takes two units, so 524,288 of them reach the limit exactly.
// They are 2,097,152 bytes in UTF-8, so a count of bytes would refuse them, and a count of code
// points would let one more letter through.
constexpr std::size_t kPasswordLimit = 1'048'576;  // UTF-16 code units

// Cases come in pairs around one check: a bad value gets that check's error, a good one gets the
// error of a later step. Base64 must be canonical. YR== is refused because R is 17, binary 010001,
// and the low four bits of the second symbol are left over when one byte is encoded; YQ== has Q,
// 16, with those bits zero. Missing padding, white space and the URL alphabet are refused too.
INSTANTIATE_TEST_SUITE_P(
    SessionFreeChecks, DispatcherFrame,
    ::testing::Values(
        FrameCase{"settings of text", request("settings.update", R"({"sessionHandle":"x","settings":"text"})"),
                  kSettingsNotObject},
        FrameCase{"settings null", request("settings.update", R"(["x",null])"), kSettingsNotObject},
        FrameCase{"settings array", request("settings.update", R"(["x",[]])"), kSettingsNotObject},
        FrameCase{"settings object", request("settings.update", R"(["x",{}])"), kStale},

        FrameCase{"create: key file without padding", vault_create(R"("YQ")"), kBadKeyfile},
        FrameCase{"create: key file with white space", vault_create(R"("YW I=")"), kBadKeyfile},
        FrameCase{"create: empty key file passes", vault_create(R"("")"), kInvalidData},
        FrameCase{"create: null key file passes", vault_create("null"), kInvalidData},
        FrameCase{"unlock: key file of base64url", request("vault.unlock", R"(["v","p","-_8="])"), kBadKeyfile},
        FrameCase{"unlock: canonical key file passes", request("vault.unlock", R"(["v","p","YWI="])"), kNotVaultJson},
        FrameCase{"rewrap: current key file bad", rewrap(R"("abc")", R"("YQ==")"), kBadKeyfile},
        FrameCase{"rewrap: new key file with stray bits", rewrap("null", R"("YR==")"), kBadKeyfile},
        FrameCase{"rewrap: both key files good", rewrap(R"("YQ==")", R"("")"), kStale},

        FrameCase{"attachment without padding", attachment_add("eA"), kBadAttachment},
        FrameCase{"attachment with stray bits", attachment_add("eB=="), kBadAttachment},
        FrameCase{"empty attachment passes", attachment_add(""), kStale},

        FrameCase{"csv with keepFolderStructure false", import_apply("google-csv", R"("")", "null", "null", "false"),
                  kImportOptions},
        FrameCase{"json with an empty password", import_apply("bitwarden-json", R"("")", R"("")"), kImportOptions},
        FrameCase{"csv with a key file", import_apply("google-csv", R"("")", "null", R"("")"), kImportOptions},
        FrameCase{"keepass options pass", import_apply("keepass-kdbx", R"("")", R"("pw")", R"("")", "false"), kStale},
        FrameCase{"source not base64", import_apply("google-csv", R"("eA")"), kBadImport},
        FrameCase{"source checked before the key file", import_apply("keepass-kdbx", R"("eA")", "null", R"("eA")"),
                  kBadImport},
        FrameCase{"key file not base64", import_apply("keepass-kdbx", R"("eA==")", "null", R"("eA")"),
                  kBadImportKeyfile}),
    [](const ::testing::TestParamInfo<FrameCase>& p) { return "case" + std::to_string(p.index); });

// The size limits of import.apply, built in the test so that the large texts
// exist only while it runs.
class ImportLimits : public request_test::EmptyTableTest {};

// The order is options, size, decoding, lookup. A case breaks two rules at once to show which
// comes first: exclamation marks one past the limit are neither short enough nor base64, and the
// size error wins.
TEST_F(ImportLimits, AnswerInOrderBeforeDecodingAndLookup) {
  // Texts at a limit are valid base64 and end in kStale, so they passed both the size check and
  // decoding. All requests stay in memory together until the test returns, about 172 million
  // bytes, most of it in the sources.
  const FrameCase cases[] = {
      {"options come before the size", import_apply("google-csv", zeros_base64(kCsvLimit + 4), R"("")"),
       kImportOptions},
      {"csv source at its limit", import_apply("google-csv", zeros_base64(kCsvLimit)), kStale},
      {"csv source one past", import_apply("google-csv", json_text(std::string(kCsvLimit + 1, 'A'))), kSourceTooLarge},
      {"json source at the csv limit plus four", import_apply("bitwarden-json", zeros_base64(kCsvLimit + 4)), kStale},
      {"kdbx source one past its limit", import_apply("keepass-kdbx", json_text(std::string(kSourceLimit + 1, 'A'))),
       kSourceTooLarge},
      {"size comes before decoding", import_apply("google-csv", json_text(std::string(kCsvLimit + 1, '!'))),
       kSourceTooLarge},
      {"password at its limit in astral characters",
       import_apply("keepass-kdbx", R"("")", json_text(repeated("\U0001F600", kPasswordLimit / 2))), kStale},
      {"password one unit past in an astral character",
       import_apply("keepass-kdbx", R"("")", json_text(repeated("\U0001F600", kPasswordLimit / 2) + "a")),
       kPasswordTooLarge},
      {"key file at its limit", import_apply("keepass-kdbx", R"("")", "null", zeros_base64(kKeyfileLimit)), kStale},
      {"key file one past",
       import_apply("keepass-kdbx", R"("")", "null", json_text(std::string(kKeyfileLimit + 1, 'A'))), kKeyfileTooLarge},
  };
  // Uses EXPECT so that one wrong limit does not hide the others; the description is what
  // identifies the case, since the requests are far too long to print.
  for (const FrameCase& c : cases) EXPECT_EQ(send(c.request), c.reply) << c.what;
}

class SessionOperations : public request_test::EmptyTableTest {};

// The text in more is appended after the handle and must begin with its own comma, as in
// ,"discardChanges":true. The closing brace is added here.
std::string session_request(std::string_view operation, std::string_view handle, std::string_view more = {}) {
  return request(operation, R"({"sessionHandle":")" + std::string(handle) + '"' + std::string(more) + "}");
}

// A session opened without a second argument counts as dirty although its revision is still 0:
// being dirty means not confirmed as persisted, not edited since opening.
TEST_F(SessionOperations, SummaryOfAnOpenSession) {
  const std::string handle = open_test_session("vault-A");
  EXPECT_EQ(send(session_request("vault.summary", handle)),
            R"({"protocolVersion":1,"requestId":"t-1","result":{"createdAt":"2026-01-02T03:04:05.000Z",)"
            R"("deviceIdentityPersistence":"session-only","dirty":true,"folderCount":0,"itemCount":1,)"
            R"("migratedFromFormat":null,"plaintextId":"doc-1","revision":0,"updatedAt":"2026-01-02T03:04:05.000Z",)"
            R"("vaultId":"vault-A"}})");
}

// The steps build on each other: the refusal must leave the session open, otherwise the second
// lock would have nothing to close.
TEST_F(SessionOperations, LockRefusesADirtySessionUnlessChangesAreDiscarded) {
  const std::string handle = open_test_session();
  EXPECT_EQ(send(session_request("vault.lock", handle)),
            error_reply("unsaved_changes", "The vault has changes that are not confirmed as persisted", "t-1"));
  // Any reply but kStale will do here; the point is that the handle is still found after the
  // refused lock.
  EXPECT_NE(send(session_request("vault.summary", handle)), kStale);
  EXPECT_EQ(send(session_request("vault.lock", handle, R"(,"discardChanges":true)")),
            R"({"protocolVersion":1,"requestId":"t-1","result":{"locked":true}})");
  EXPECT_EQ(send(session_request("vault.summary", handle)), kStale);
  // Locking twice is an error, not a silent success: discardChanges waives the check for unsaved
  // changes, not the lookup.
  EXPECT_EQ(send(session_request("vault.lock", handle, R"(,"discardChanges":true)")), kStale);
}

TEST_F(SessionOperations, LockOfAPersistedSessionNeedsNoDiscard) {
  // The second argument 0 makes the session count as persisted at its current revision, so
  // vault.lock closes it without discardChanges.
  const std::string handle = open_test_session("vault-A", 0);
  EXPECT_EQ(send(session_request("vault.lock", handle)),
            R"({"protocolVersion":1,"requestId":"t-1","result":{"locked":true}})");
  EXPECT_EQ(request_test::open_session_count(), 0u);
}

// No save was prepared, so the session has no token to compare with. Having none must lead to a
// refusal, not count as a match for whatever the request carries.
TEST_F(SessionOperations, ConfirmWithoutAPendingTokenIsStale) {
  const std::string handle = open_test_session();
  EXPECT_EQ(send(session_request("vault.confirmPersisted", handle, R"(,"saveToken":"")")),
            error_reply("stale_save", "The save token is no longer current", "t-1"));
}

// Sessions are told apart by handle, not by vault id: locking the first must leave the second open
// although both name vault-A.
TEST_F(SessionOperations, TwoSessionsOnOneVaultAreIndependent) {
  const std::string first = open_test_session("vault-A");
  const std::string second = open_test_session("vault-A");
  EXPECT_NE(first, second);
  EXPECT_EQ(send(session_request("vault.lock", first, R"(,"discardChanges":true)")),
            R"({"protocolVersion":1,"requestId":"t-1","result":{"locked":true}})");
  EXPECT_NE(send(session_request("vault.summary", second)), kStale);
}

TEST_F(SessionOperations, LockAllReportsAndClosesEverySession) {
  // An empty table is not an error; both counts are simply zero.
  EXPECT_EQ(send(request("system.lockAll")),
            R"({"protocolVersion":1,"requestId":"t-1","result":{"discardedDirtyCount":0,"lockedCount":0}})");
  const std::string a = open_test_session("a", 0);
  const std::string b = open_test_session("b", 0);
  const std::string c = open_test_session("c");  // never persisted: dirty
  // Dirty sessions are closed too, without asking, and only reported: a, b and c make lockedCount
  // 3, and c alone makes discardedDirtyCount 1.
  EXPECT_EQ(send(request("system.lockAll", "[]")),
            R"({"protocolVersion":1,"requestId":"t-1","result":{"discardedDirtyCount":1,"lockedCount":3}})");
  for (const std::string& handle : {a, b, c}) EXPECT_EQ(send(session_request("vault.summary", handle)), kStale);
}

// A payload that decodes, for every operation that never takes the table lock.
const std::map<std::string_view, std::string> kLockFreePayloads = {
    {"system.info", "{}"},
    {"vault.inspect", R"({"encryptedVault":"{}"})"},
    {"deviceEnrollment.request", "{}"},
    {"deviceEnrollment.unlock", "{}"},
    {"totp.generateRaw", R"([{"secret":"JBSWY3DP"},59,"userVisible"])"},
    {"generator.generate", R"([["pin",6],"userVisible"])"},
};

// Compares the catalogue with the payload map in both directions. An operation newly marked
// LockKind::none fails here until it gets a payload, and that keeps the test below complete.
TEST(OperationCatalogue, OnlyTheStatelessOperationsStayAwayFromTheTable) {
  std::set<std::string_view> lock_free;
  for (const OperationEntry& op : kOperations) {
    if (op.lock == LockKind::none) lock_free.insert(op.name);
  }
  std::set<std::string_view> expected;
  for (const auto& entry : kLockFreePayloads) expected.insert(entry.first);
  EXPECT_EQ(lock_free, expected);
}

// Holds the table lock on this thread while another sends the lock-free requests. An operation
// that took the lock after all would stall there, and the wait would run out.
TEST_F(SessionOperations, LockFreeOperationsAnswerWhileTheTableIsLocked) {
  // Declared outside the block because the destructor of a future from std::async waits for its
  // thread. Inside, it would wait with the lock still held.
  std::future<std::string> answers;
  bool answered = false;
  {
    SessionTableGuard held = lock_session_table();
    answers = std::async(std::launch::async, [] {
      std::string wrong;
      for (const auto& [operation, payload] : kLockFreePayloads) {
        // Past decoding, where an operation that locks would wait for the lock.
        const std::string reply = send(request(operation, payload));
        // The operations answer with different results and errors, so only a payload refusal is
        // looked for. Such a reply would come before the point where a lock is taken and would
        // prove nothing.
        if (reply.find("invalid_input") != std::string::npos) wrong += std::string(operation) + " ";
      }
      // These two have fixed replies and are compared whole. Names of failed requests are
      // collected in a string, so that the test thread does the reporting.
      if (send(request("system.info")) != kSystemInfo) wrong += "system.info ";
      if (send(request("no.such")) != kUnsupported) wrong += "no.such ";
      return wrong;
    });
    answered = answers.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  }  // released before the future is waited for again, so a failure cannot hang
  // Stops before get() on a timeout; the future's destructor then waits for the thread, which can
  // finish now that the lock is free.
  ASSERT_TRUE(answered) << "a lock-free operation waited for the table lock";
  EXPECT_EQ(answers.get(), "");
}

// An internal fault inside an operation that holds the table lock: the reply is
// the fault reply, and the next request that locks the table finds it empty.
struct FaultCase {
  // Becomes the end of the test name, so it must consist of letters, digits or underscores.
  const char* what;
  bool with_handle;  // the operation is bound to the first session
  std::string operation;
};

class FaultInjection : public request_test::EmptyTableTest, public ::testing::WithParamInterface<FaultCase> {};

// The second session is persisted and takes no part in the faulting request, yet it must be gone
// afterwards: a fault under the lock costs the whole table, not just the session in use.
TEST_P(FaultInjection, PoisonsTheTableWhichTheNextLockEmpties) {
  const std::string first = open_test_session("a");
  const std::string second = open_test_session("b", 0);
  const std::string faulting =
      GetParam().with_handle ? session_request(GetParam().operation, first) : request(GetParam().operation);

  // The hook runs while the operation holds the table lock, so the exception leaves the operation
  // at the moment when the table might be half changed.
  struct Faults final : RequestHooks {
    void under_lock() override { throw std::runtime_error("injected"); }
  } faults;
  {
    // The hooks are installed for this block only; the requests after it must run without the
    // fault.
    InstalledHooks installed(faults);
    // The exception's own text, "injected", must not show up: the reply has a fixed code and
    // message.
    EXPECT_EQ(send(faulting), error_reply("internal_failure", "The native bridge failed safely", ""));
  }

  // Requests that take no lock are not disturbed.
  EXPECT_EQ(send(request("system.info")), kSystemInfo);
  // The next locking request finds no session at all.
  EXPECT_EQ(send(session_request("vault.summary", second)), kStale);
  // Shows that the first session is gone as well, and that lockAll works again even in the case
  // where it was the operation that failed.
  EXPECT_EQ(send(request("system.lockAll")),
            R"({"protocolVersion":1,"requestId":"t-1","result":{"discardedDirtyCount":0,"lockedCount":0}})");
  // The table works again afterwards.
  const std::string fresh = open_test_session("c");
  // Emptying happens once. If the table stayed marked after the first lock, this new session would
  // be dropped too.
  EXPECT_NE(send(session_request("vault.summary", fresh)), kStale);
}

// The counterpart of the fault test: the same sessions and requests with a hook that only counts,
// so the loss of sessions there can be put down to the exception.
TEST_P(FaultInjection, WithoutAFaultTheSessionsStay) {
  const std::string first = open_test_session("a");
  open_test_session("b", 0);
  const std::string request_text =
      GetParam().with_handle ? session_request(GetParam().operation, first) : request(GetParam().operation);
  struct Passes final : RequestHooks {
    int runs = 0;
    void under_lock() override { ++runs; }
  } passes;
  {
    InstalledHooks installed(passes);
    send(request_text);
  }
  // Exactly one run proves that the request reached the hook under the lock, and so that the
  // throwing hook above does fire for this operation.
  EXPECT_EQ(passes.runs, 1);
  // Only system.lockAll closes sessions by itself; after the other two operations both must still
  // be open.
  EXPECT_EQ(request_test::open_session_count(), GetParam().operation == "system.lockAll" ? 0u : 2u);
}

// Two operations bound to one session and one on the whole table, so both ways of taking the lock
// are covered.
INSTANTIATE_TEST_SUITE_P(Operations, FaultInjection,
                         ::testing::Values(FaultCase{"Summary", true, "vault.summary"},
                                           FaultCase{"Settings", true, "settings.get"},
                                           FaultCase{"WholeTable", false, "system.lockAll"}),
                         [](const ::testing::TestParamInfo<FaultCase>& p) { return std::string(p.param.what); });

}  // namespace
}  // namespace tolvane::platform
