// The states of a real session through the exported function: what a new
// unlock counts as persisted, which save token a confirmation accepts, when a
// lock needs discardChanges, what a rewrap does to the revision and the token,
// and the session limit with vault.create and vault.unlock.

#include <gtest/gtest.h>

#include <string>

#include "platform/request_test_support.hpp"

namespace tolvane::platform {
namespace {

using namespace request_test;

// Compared with the whole reply, so the code, the message and the echoed request id all have to
// match.
const std::string kStaleSave = error_reply("stale_save", "The save token is no longer current", "t-1");
const std::string kUnsaved =
    error_reply("unsaved_changes", "The vault has changes that are not confirmed as persisted", "t-1");

// Further members are spliced in after the password, with a comma only when there are some:
// "unpersisted":true gives ,"password":"pw","unpersisted":true}.
std::string unlock_request(std::string_view members = {}) {
  return request("vault.unlock", R"({"encryptedVault":)" + json_literal(request_test::test_vault_text().view()) +
                                     R"(,"password":"pw")" + (members.empty() ? "" : ",") + std::string(members) + "}");
}

// The summary of a session: "revision/dirty", e.g. "2/true".
std::string state(const std::string& handle) {
  // Asks through the exported function, so the tests see what a host sees. A missing member gives
  // a text that matches no expected state, instead of a null pointer being read.
  const JsonValue summary = result_of(send(request("vault.summary", with_session(handle))));
  const std::uint64_t* revision = summary.find("revision") ? summary.find("revision")->as_unsigned() : nullptr;
  const bool* dirty = summary.find("dirty") ? summary.find("dirty")->as_bool() : nullptr;
  if (revision == nullptr || dirty == nullptr) return "<no summary>";
  return std::to_string(*revision) + (*dirty ? "/true" : "/false");
}

// Creates an item, which raises the revision by one. The name goes into the JSON unescaped, so it
// has to be plain text.
std::string edit(const std::string& handle, std::string_view name) {
  return send(request("item.create", with_session(handle, R"("item":{"name":")" + std::string(name) + "\"}")));
}

std::string prepare_save(const std::string& handle) {
  return text_member(result_of(send(request("vault.prepareSave", with_session(handle)))), "saveToken");
}

// Returns the raw reply, so a caller can compare it with kStaleSave or check that it holds no
// error.
std::string confirm(const std::string& handle, const std::string& token) {
  return send(request("vault.confirmPersisted", with_session(handle, R"("saveToken":")" + token + "\"")));
}

using VaultSaveStates = EmptyTableTest;

TEST_F(VaultSaveStates, AnUnlockIsPersistedUnlessTheHostSaysOtherwise) {
  const JsonValue held = result_of(send(unlock_request()));
  // There is nothing to store after a plain unlock, as the host already holds the file, so no
  // token comes with it.
  EXPECT_TRUE(held.find("saveToken")->is_null());
  const JsonValue* summary = held.find("summary");
  EXPECT_EQ(*summary->find("dirty"), JsonValue(false));
  EXPECT_EQ(*summary->find("revision"), JsonValue(std::uint64_t{0}));
  EXPECT_TRUE(summary->find("migratedFromFormat")->is_null());
  const std::string handle = text_member(held, "sessionHandle");
  // A session that is not dirty locks without discardChanges.
  EXPECT_EQ(send(request("vault.lock", with_session(handle))),
            R"({"protocolVersion":1,"requestId":"t-1","result":{"locked":true}})");

  // The same file and the same revision 0, but the host says it has not stored it, so the session
  // starts dirty.
  const JsonValue unpersisted = result_of(send(unlock_request(R"("unpersisted":true)")));
  EXPECT_TRUE(unpersisted.find("saveToken")->is_null());
  EXPECT_EQ(*unpersisted.find("summary")->find("dirty"), JsonValue(true));
  const std::string other = text_member(unpersisted, "sessionHandle");
  EXPECT_EQ(send(request("vault.lock", with_session(other))), kUnsaved);
  // The refused lock must leave the session open, or the unsaved file would be lost with it.
  EXPECT_EQ(state(other), "0/true");
  // Nothing changed, but the host does not hold this file yet: a save of it
  // confirms revision 0.
  EXPECT_EQ(confirm(other, prepare_save(other)).find("error"), std::string::npos);
  EXPECT_EQ(state(other), "0/false");
  EXPECT_EQ(send(request("vault.lock", with_session(other))),
            R"({"protocolVersion":1,"requestId":"t-1","result":{"locked":true}})");
}

// The revision follows the edits: "one" gives 1, "two" gives 2, "three" gives 3 and "four" gives
// 4. Tokens are prepared in between to show which of them still count.
TEST_F(VaultSaveStates, AConfirmationAcceptsOnlyThePendingToken) {
  const std::string handle = text_member(result_of(send(unlock_request())), "sessionHandle");
  ASSERT_EQ(edit(handle, "one").find("error"), std::string::npos);
  EXPECT_EQ(state(handle), "1/true");
  const std::string first = prepare_save(handle);
  EXPECT_EQ(state(handle), "1/true");  // handed out, not yet stored
  edit(handle, "two");
  const std::string second = prepare_save(handle);
  EXPECT_NE(first, second);
  // It is the second prepare that makes this token stale, not the edit before it: the third token
  // below survives an edit.
  EXPECT_EQ(confirm(handle, first), kStaleSave);  // superseded
  EXPECT_EQ(state(handle), "2/true");
  // One character short, and refused without spending the real token, which is accepted next.
  EXPECT_EQ(confirm(handle, second.substr(1)), kStaleSave);
  EXPECT_EQ(confirm(handle, second).find("error"), std::string::npos);
  EXPECT_EQ(state(handle), "2/false");
  EXPECT_EQ(confirm(handle, second), kStaleSave);  // spent

  // A token confirmed after a later edit marks its own revision persisted.
  edit(handle, "three");
  const std::string third = prepare_save(handle);
  edit(handle, "four");
  EXPECT_EQ(confirm(handle, third).find("error"), std::string::npos);
  // The third token marks revision 3 as persisted while the session is at 4, so "four" is still
  // unsaved.
  EXPECT_EQ(state(handle), "4/true");
  EXPECT_EQ(send(request("vault.lock", with_session(handle))), kUnsaved);
  EXPECT_EQ(state(handle), "4/true");  // still open and usable
  // With discardChanges the lock goes through although revision 4 was never confirmed, and the
  // session is gone from the table.
  EXPECT_EQ(send(request("vault.lock", with_session(handle, R"("discardChanges":true)"))),
            R"({"protocolVersion":1,"requestId":"t-1","result":{"locked":true}})");
  EXPECT_EQ(request_test::open_session_count(), 0u);
}

// The token is prepared at revision 0 for a file under the old password. Were it still accepted
// after the rewrap, the host could confirm a file that the new password does not open.
TEST_F(VaultSaveStates, ARewrapRaisesTheRevisionAndDropsThePendingToken) {
  const std::string handle = text_member(result_of(send(unlock_request())), "sessionHandle");
  const std::string token = prepare_save(handle);
  EXPECT_EQ(
      send(request("vault.rewrapCredentials", with_session(handle, R"("currentPassword":"no","newPassword":"new")"))),
      error_reply("wrong_credentials", "Could not unlock the vault", "t-1"));
  // A wrong current password changes neither the revision nor the dirty flag.
  EXPECT_EQ(state(handle), "0/false");
  const JsonValue rewrapped = result_of(
      send(request("vault.rewrapCredentials", with_session(handle, R"("currentPassword":"pw","newPassword":"new")"))));
  EXPECT_EQ(*rewrapped.find("changed"), JsonValue(true));
  // The rewrap edits no item, yet the file to be stored is different, so it counts as a change:
  // revision 0 becomes 1 and the session is dirty.
  EXPECT_EQ(*rewrapped.find("summary")->find("revision"), JsonValue(std::uint64_t{1}));
  EXPECT_EQ(*rewrapped.find("summary")->find("dirty"), JsonValue(true));
  EXPECT_EQ(confirm(handle, token), kStaleSave);
  EXPECT_EQ(state(handle), "1/true");
  // A token prepared after the rewrap belongs to revision 1 and clears the dirty flag.
  EXPECT_EQ(confirm(handle, prepare_save(handle)).find("error"), std::string::npos);
  EXPECT_EQ(state(handle), "1/false");
}

// Covers each request member that carries a key file: in create, in unlock, and the current and
// the new one in a rewrap.
TEST_F(VaultSaveStates, KeyFilesNeedTheirPadding) {
  // "AQ" is one byte written without its "==".
  EXPECT_EQ(send(request("vault.create", R"({"plaintext":)" + request_test::two_item_document() +
                                             R"(,"password":"pw","keyfileBase64":"AQ"})")),
            kBadKeyfile);
  EXPECT_EQ(send(unlock_request(R"("keyfileBase64":"AQ")")), kBadKeyfile);
  const std::string handle = text_member(result_of(send(unlock_request())), "sessionHandle");
  EXPECT_EQ(send(request("vault.rewrapCredentials",
                         with_session(handle, R"("currentPassword":"pw",)"
                                              R"("currentKeyfileBase64":"AQ","newPassword":"n")"))),
            kBadKeyfile);
  // The current password is right here, so only the new key file can cause the refusal, and it
  // must come before anything is rewrapped.
  EXPECT_EQ(send(request("vault.rewrapCredentials",
                         with_session(handle, R"("currentPassword":"pw","newPassword":"n","newKeyfileBase64":"AQ")"))),
            kBadKeyfile);
  // None of the refused requests touched the open session, and the refused create and unlock left
  // no session of their own: the one counted is the plain unlock above.
  EXPECT_EQ(state(handle), "0/false");
  EXPECT_EQ(request_test::open_session_count(), 1u);
}

TEST_F(VaultSaveStates, TheSessionLimitHoldsForCreateAndUnlock) {
  // Opens 31 sessions directly, and the unlock after them takes the last of the 32 places.
  for (int i = 0; i < 31; ++i) request_test::open_test_session("vault-" + std::to_string(i));
  const std::string last = text_member(result_of(send(unlock_request())), "sessionHandle");
  ASSERT_EQ(request_test::open_session_count(), 32u);
  const std::string limit = error_reply("session_limit", "Lock another vault before opening a new session", "t-1");
  EXPECT_EQ(
      send(request("vault.create", R"({"plaintext":)" + request_test::two_item_document() + R"(,"password":"pw"})")),
      limit);
  // A refused request must not push out an open session, so the count stays at 32 and the last one
  // still answers.
  EXPECT_EQ(send(unlock_request()), limit);
  EXPECT_EQ(request_test::open_session_count(), 32u);
  EXPECT_EQ(state(last), "0/false");
  // This session is at "0/false", so it locks without discardChanges and frees the place that the
  // next unlock takes.
  send(request("vault.lock", with_session(last)));
  EXPECT_NE(text_member(result_of(send(unlock_request())), "sessionHandle"), "<absent>");
}

}  // namespace
}  // namespace tolvane::platform
