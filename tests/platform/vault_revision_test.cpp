// The commit gate, the summary, save tokens with the dirty rule, and the
// tag-undo snapshot store.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "platform/opaque_token.hpp"
#include "platform/request_hooks.hpp"
#include "platform/save_protocol.hpp"
#include "platform/vault_summary.hpp"
#include "request_test_support.hpp"
#include "support/json/json_reader.hpp"
#include "support/json/json_writer.hpp"

namespace tolvane::platform {
namespace {

using request_test::make_session;
// The largest 64-bit count. One more rise would wrap to 0, so at this revision the gate has to
// refuse a change instead of counting it.
constexpr std::uint64_t kLast = std::numeric_limits<std::uint64_t>::max();
const ApiError kRevisionLimitError{"revision_limit", "The vault revision limit was reached"};
const ApiError kStaleSaveError{"stale_save", "The save token is no longer current"};

// Text that fails to parse is recorded as a test failure and gives a default value, so value() is
// never taken from a failed result.
JsonValue json(std::string_view text) {
  auto parsed = parse_json_value(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.ok() ? std::move(parsed).value() : JsonValue();
}

// Copies the text out, since the view points into a temporary that is gone at the end of the
// statement.
std::string summary_text(const VaultSession& session) {
  return std::string(to_json_text(vault_summary_of(session)).view());
}

// One change of each part of the document that equality looks at.
struct Change {
  const char* what;
  // Edits a clone in place. The edit has to leave it different from the document of make_session,
  // or both tests below would see no change.
  std::function<void(VaultDocument&)> apply;
};

// Each Change runs through both tests below: once from revision 0, where it must be counted, and
// once from the last revision, where it must be refused.
class CommitGate : public ::testing::TestWithParam<Change> {};

TEST_P(CommitGate, ADifferentDocumentRaisesTheRevisionByOne) {
  VaultSession session = make_session();
  VaultDocument next = clone_vault_document(session.document());
  GetParam().apply(next);
  // Taken before the commit, because next is moved into the session and can't be compared
  // afterwards.
  VaultDocument expected = clone_vault_document(next);

  auto changed = commit_vault_revision(session, std::move(next));
  ASSERT_TRUE(changed.ok());
  EXPECT_TRUE(changed.value()) << GetParam().what;
  // make_session starts at revision 0, so one counted change gives 1, however many bytes the edit
  // touched.
  EXPECT_EQ(session.revision(), 1u);
  EXPECT_TRUE(vault_document_eq(session.document(), expected));
}

TEST_P(CommitGate, AtTheLastRevisionADifferentDocumentIsRefused) {
  VaultSession session = make_session();
  // Sets the counter directly, as it could not be reached by committing changes one at a time.
  SessionAccess::set_revision(session, kLast);
  VaultDocument before = clone_vault_document(session.document());
  VaultDocument next = clone_vault_document(session.document());
  GetParam().apply(next);

  auto refused = commit_vault_revision(session, std::move(next));
  ASSERT_FALSE(refused.ok());
  // The refusal comes as an error, not as a false value: false is the answer for an equal
  // document, and a caller must be able to tell the two apart.
  EXPECT_EQ(refused.error(), kRevisionLimitError);
  EXPECT_EQ(session.revision(), kLast);
  // A refused commit must leave the old document in place. Otherwise the session would hold new
  // contents under a revision that already stood for the old ones.
  EXPECT_TRUE(vault_document_eq(session.document(), before));
}

// Ten edits, each to a single part, so a field left out of the equality check fails under its own
// label. The last two differ in how a number is written, not in its numeric value. The test names
// use the index because gtest doesn't allow the spaces found in some labels.
INSTANTIATE_TEST_SUITE_P(
    Documents, CommitGate,
    ::testing::Values(
        Change{"version", [](VaultDocument& d) { d.version = 2; }},
        Change{"id", [](VaultDocument& d) { d.id = SecureString(std::string_view("doc-2")); }},
        Change{"createdAt", [](VaultDocument& d) { d.created_at.push_back('x'); }},
        Change{"updatedAt", [](VaultDocument& d) { d.updated_at = SecureString(std::string_view("later")); }},
        Change{"an item added", [](VaultDocument& d) { d.items.emplace_back(JsonObject{}); }},
        Change{"an item changed", [](VaultDocument& d) { d.items[0] = json(R"({"id":"i"})"); }},
        Change{"a folder added", [](VaultDocument& d) { d.folders.emplace_back(JsonObject{}); }},
        Change{"settings changed", [](VaultDocument& d) { d.settings = json(R"({"a":null})"); }},
        Change{"integer against float in settings", [](VaultDocument& d) { d.settings = json(R"({"n":1.0})"); }},
        Change{"negative zero against zero", [](VaultDocument& d) { d.items[0] = json(R"({"n":-0})"); }}),
    [](const ::testing::TestParamInfo<Change>& p) { return "change" + std::to_string(p.index); });

// Both sides are set here, so the result doesn't rest on what make_session puts in settings.
// Writing 1 takes the revision from 0 to 1, and writing 1.0 over it takes it to 2: equality looks
// at the kind of number too.
TEST(CommitGateEquality, IntegerAndFloatDiffer) {
  VaultSession session = make_session();
  VaultDocument with_integer = clone_vault_document(session.document());
  with_integer.settings = json(R"({"n":1})");
  ASSERT_TRUE(commit_vault_revision(session, std::move(with_integer)).value());
  VaultDocument with_float = clone_vault_document(session.document());
  with_float.settings = json(R"({"n":1.0})");
  EXPECT_TRUE(commit_vault_revision(session, std::move(with_float)).value());
  EXPECT_EQ(session.revision(), 2u);
}

// Equality has to be decided before the limit. At the last revision a limit check made first would
// turn a harmless commit of the same document into an error.
TEST(CommitGateEquality, AnEqualDocumentChangesNothingEvenAtTheLastRevision) {
  for (std::uint64_t revision : {std::uint64_t{0}, kLast}) {
    VaultSession session = make_session("v", 0);
    SessionAccess::set_revision(session, revision);
    const std::string before = summary_text(session);
    auto changed = commit_vault_revision(session, clone_vault_document(session.document()));
    ASSERT_TRUE(changed.ok()) << revision;
    EXPECT_FALSE(changed.value());
    // The summary holds both the revision and the dirty flag, so equal text shows that neither
    // moved.
    EXPECT_EQ(summary_text(session), before);
  }
}

// Guards the edge of the limit: from kLast - 1 one rise is still allowed and lands on kLast, and
// from there the check refuses.
TEST(CommitGateEquality, TheRevisionBeforeTheLastCanStillRiseOnce) {
  VaultSession session = make_session();
  SessionAccess::set_revision(session, kLast - 1);
  VaultDocument next = clone_vault_document(session.document());
  next.version = 7;
  ASSERT_TRUE(commit_vault_revision(session, std::move(next)).value());
  EXPECT_EQ(session.revision(), kLast);
  EXPECT_EQ(check_revision_can_rise(session).error(), kRevisionLimitError);
}

TEST(VaultSummary, IsWrittenWithEveryMemberInByteOrder) {
  // The quotes in the id show that the writer escapes text: they come out as \" in the expected
  // summary.
  UnlockedVault unlocked = request_test::make_unlocked("vault-\"q\"");
  VaultDocument document;
  document.id = SecureString(std::string_view("plain"));
  document.created_at = SecureString(std::string_view("c"));
  document.updated_at = SecureString(std::string_view("u"));
  // The summary gives just the number of items and folders, so default elements are enough.
  document.items.resize(3);
  document.folders.resize(2);
  // With std::nullopt as the third argument the session is dirty although its revision is still 0.
  // The 2 comes back as migratedFromFormat.
  VaultSession session(std::move(unlocked), std::move(document), std::nullopt, std::uint8_t{2});
  EXPECT_EQ(summary_text(session),
            R"({"createdAt":"c","deviceIdentityPersistence":"session-only","dirty":true,"folderCount":2,)"
            R"("itemCount":3,"migratedFromFormat":2,"plaintextId":"plain","revision":0,"updatedAt":"u",)"
            R"("vaultId":"vault-\"q\""})");
}

// The save protocol, step by step.
class SaveTokens : public ::testing::Test {
 protected:
  // Returns a copy of the token that outlives the prepared result. It uses EXPECT and an early
  // return because gtest's ASSERT macros need a function that returns void.
  std::string prepare() {
    auto prepared = prepare_save_token(session, draw_opaque_token(system_random_source()));
    EXPECT_TRUE(prepared.ok());
    if (!prepared.ok()) return {};
    EXPECT_EQ(prepared->encrypted_vault.view(), request_test::test_vault_text().view());
    EXPECT_EQ(prepared->save_token.size(), 43u);
    return std::string(prepared->save_token.view());
  }
  // Appending an item makes the document longer than before, so each call is a real change and
  // raises the revision by one.
  void change() {
    VaultDocument next = clone_vault_document(session.document());
    next.items.emplace_back(nullptr);
    ASSERT_TRUE(commit_vault_revision(session, std::move(next)).value());
  }
  VaultSession session = make_session();
};

TEST_F(SaveTokens, ConfirmingTheTokenMarksItsRevisionPersisted) {
  EXPECT_TRUE(session.dirty());
  const std::string token = prepare();
  // Handing out a file proves nothing about it being stored, so the session stays dirty until the
  // token comes back.
  EXPECT_TRUE(session.dirty());
  ASSERT_TRUE(confirm_save_token(session, token).ok());
  EXPECT_FALSE(session.dirty());
  EXPECT_EQ(session.persisted_revision(), 0u);
  EXPECT_FALSE(session.has_pending_save_token());
}

// A confirmation spends the pending token, so the same text sent again finds nothing to match.
TEST_F(SaveTokens, ATokenIsSingleUse) {
  const std::string token = prepare();
  ASSERT_TRUE(confirm_save_token(session, token).ok());
  EXPECT_EQ(confirm_save_token(session, token).error(), kStaleSaveError);
}

// A session holds one pending token. The second prepare replaces the first even though the
// revision is 0 both times, and the failed try with the old one must leave the new one usable.
TEST_F(SaveTokens, ANewerTokenSupersedesAnOlderOne) {
  const std::string first = prepare();
  const std::string second = prepare();
  EXPECT_NE(first, second);
  EXPECT_EQ(confirm_save_token(session, first).error(), kStaleSaveError);
  EXPECT_TRUE(session.dirty());
  EXPECT_TRUE(confirm_save_token(session, second).ok());
}

// A token stands for the revision at which it was prepared. Here that is 0, the commit moves the
// session to 1, and confirming marks 0 as persisted; 0 is not 1, so the session stays dirty. A
// commit therefore leaves the pending token valid.
TEST_F(SaveTokens, AChangeAfterTheTokenLeavesTheSessionDirty) {
  const std::string token = prepare();
  change();
  ASSERT_TRUE(confirm_save_token(session, token).ok());
  EXPECT_EQ(session.persisted_revision(), 0u);
  EXPECT_EQ(session.revision(), 1u);
  EXPECT_TRUE(session.dirty());
}

// Unlike a commit, this rise drops the pending token, so the file handed out before it can no
// longer be confirmed. The limit check goes first because the rise itself reports no error here.
TEST_F(SaveTokens, ARevisionRiseWithoutCommitDiscardsThePendingToken) {
  const std::string token = prepare();
  ASSERT_TRUE(check_revision_can_rise(session).ok());
  raise_session_revision(session);
  EXPECT_EQ(session.revision(), 1u);
  EXPECT_EQ(confirm_save_token(session, token).error(), kStaleSaveError);
}

TEST_F(SaveTokens, WrongTokensAreStaleAndChangeNothing) {
  EXPECT_EQ(confirm_save_token(session, "").error(), kStaleSaveError);  // none pending
  const std::string token = prepare();
  std::string wrong = token;
  // Picks a letter that is sure to differ from the one in place, whatever token was drawn.
  wrong[0] = wrong[0] == 'A' ? 'B' : 'A';
  // One token of the right length with a wrong first character, then lengths 42, 44 and 0, against
  // the 43 of a real one.
  for (const std::string& bad : {wrong, token.substr(0, 42), token + "A", std::string()}) {
    EXPECT_EQ(confirm_save_token(session, bad).error(), kStaleSaveError);
  }
  // A wrong token must not use up the pending one, or a single bad confirmation would force
  // another save.
  EXPECT_TRUE(session.has_pending_save_token());
  EXPECT_TRUE(confirm_save_token(session, token).ok());
}

TEST_F(SaveTokens, AVaultThatCannotBeSerializedKeepsThePreviousToken) {
  const std::string token = prepare();
  // A file the structure check refuses is never handed out.
  session.unlocked().file.header.schema_version = 2;
  // The new token may replace the old one only once the file has been serialized. Stored earlier,
  // it would displace a token the host can still confirm and belong to a file nobody received.
  auto failed = prepare_save_token(session, draw_opaque_token(system_random_source()));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), (ApiError{"internal_failure", "Could not serialize the vault"}));
  EXPECT_TRUE(confirm_save_token(session, token).ok());
}

// The last argument tells whether the action changed anything, and only true replaces the
// snapshot. The revision of the session at that moment is kept with it.
TEST(TagUndoSnapshot, AnUnchangedTagActionKeepsTheOlderSnapshot) {
  VaultSession session = make_session();
  VaultDocument first = clone_vault_document(session.document());
  first.id = SecureString(std::string_view("snapshot-1"));
  store_tag_undo_snapshot(session, std::move(first), true);
  ASSERT_NE(session.tag_undo_snapshot(), nullptr);
  EXPECT_EQ(session.tag_undo_revision(), 0u);

  // Moves the session to revision 1, so a snapshot replaced by mistake would show in the stored
  // revision as well as in the id.
  VaultDocument next = clone_vault_document(session.document());
  next.version = 9;
  ASSERT_TRUE(commit_vault_revision(session, std::move(next)).value());

  VaultDocument ignored = clone_vault_document(session.document());
  store_tag_undo_snapshot(session, std::move(ignored), false);
  EXPECT_EQ(session.tag_undo_snapshot()->id.view(), "snapshot-1");
  EXPECT_EQ(session.tag_undo_revision(), 0u);

  VaultDocument second = clone_vault_document(session.document());
  second.id = SecureString(std::string_view("snapshot-2"));
  store_tag_undo_snapshot(session, std::move(second), true);
  EXPECT_EQ(session.tag_undo_snapshot()->id.view(), "snapshot-2");
  EXPECT_EQ(session.tag_undo_revision(), 1u);
}

// Whether any string or member name inside `value` still holds a byte.
bool holds_text(const JsonValue& value) {
  // Numbers, booleans and null fall through to false: only text counts, and a string counts as
  // wiped when it is empty.
  if (const SecureString* text = value.as_string()) return !text->empty();
  if (const JsonArray* array = value.as_array()) {
    for (const JsonValue& element : *array) {
      if (holds_text(element)) return true;
    }
  }
  if (const JsonObject* object = value.as_object()) {
    for (const auto& [name, member] : *object) {
      // Member names are checked as well as values, since a name left behind is also text from the
      // vault.
      if (!name.empty() || holds_text(member)) return true;
    }
  }
  return false;
}

TEST(VaultDocumentCopy, IsIndependentAndWipesEveryText) {
  VaultDocument original;
  original.id = SecureString(std::string_view("doc"));
  original.created_at = SecureString(std::string_view("c"));
  original.updated_at = SecureString(std::string_view("u"));
  // Puts text inside an object in an array in an object, so a wipe that stops at the top level is
  // caught.
  original.items.push_back(json(R"({"password":"hunter2","n":[1,{"deep":"secret"}]})"));
  original.folders.push_back(json(R"(["folder"])"));
  original.settings = json(R"({"s":"x"})");
  VaultDocument copy = clone_vault_document(original);
  ASSERT_TRUE(vault_document_eq(copy, original));

  wipe_vault_document(copy);
  EXPECT_TRUE(copy.id.empty() && copy.created_at.empty() && copy.updated_at.empty());
  // Reads the first item and folder after the wipe, so wiping has to empty the elements without
  // removing them from their lists.
  EXPECT_FALSE(holds_text(copy.items[0]) || holds_text(copy.folders[0]) || holds_text(copy.settings));
  // The original is untouched.
  EXPECT_EQ(original.items[0].find("password")->as_string()->view(), "hunter2");
  // Wiping the copy must not reach the original, which would happen if the two shared their text.
  EXPECT_EQ(original.folders[0].as_array()->at(0).as_string()->view(), "folder");
}

}  // namespace
}  // namespace tolvane::platform
