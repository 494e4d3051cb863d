// sync.review and sync.resolve through the exported function: what the
// request frame does around the comparison and the merge. The session's own
// text reviews as identical however new its device is; the refusals that come
// before the services; the review's JSON; edits the session's file lacks,
// compared as a save would hand them out, given back by a review and by a
// refused resolve, kept by a resolve, and left nowhere in released memory.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/vault/record_revision.hpp"
#include "core/vault/vault_create.hpp"
#include "core/vault/vault_structure.hpp"
#include "platform/operation_handlers.hpp"
#include "platform/request_hooks.hpp"
#include "platform/request_test_support.hpp"
#include "probe/released_memory.hpp"
#include "support/api_errors.hpp"
#include "support/json/json_writer.hpp"

namespace tolvane::platform {
namespace {

using namespace request_test;

constexpr std::string_view kSyncPassword = "harbour-quartz-1893";
// Long and distinctive, so that every copy of them lives on the heap.
constexpr std::string_view kSavedName = "sync-frame-saved-name:0123456789abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kSyncEditedName = "sync-frame-edited-name:zyxwvutsrqponmlkjihgfedcba9876543210";
constexpr std::string_view kOtherName = "sync-frame-other-name:9876543210abcdefghijklmnopqrstuvwxyz";

// A vault of one item named kSavedName, made once at the cheapest Argon2 cost.
// The names only ever stand in zeroing storage on the test's side
// (send_secret), so a probe finds no stale copy of its own making.
const std::string& base_text() {
  static const std::string text = [] {
    const std::string_view stamps = R"("createdAt":"2026-01-02T03:04:05.000Z","updatedAt":"2026-01-02T03:04:05.000Z")";
    SecureString document(std::string_view(R"({"version":1,"id":"doc-1",)"));
    document += stamps;
    document += R"(,"items":[{"id":"i1","name":")";
    document += kSavedName;
    document += "\",";
    document += stamps;
    document += R"(}],"folders":[],"settings":{}})";
    return cheap_vault_text(document.view(), kSyncPassword);
  }();
  return text;
}

std::string unlock_synced(std::string_view text) {
  return text_member(
      result_of(send(request("vault.unlock", R"({"encryptedVault":)" + json_literal(text) + R"(,"password":")" +
                                                 std::string(kSyncPassword) + "\"}"))),
      "sessionHandle");
}

JsonValue must(std::string_view operation, std::string_view handle, std::string_view rest = {}) {
  return result_of(send(request(operation, with_session(handle, rest))));
}

std::string review(std::string_view handle, std::string_view remote) {
  return send(request("sync.review", with_session(handle, R"("encryptedRemote":)" + json_literal(remote))));
}

std::string resolve(std::string_view handle, std::string_view remote, std::string_view resolution) {
  return send(request("sync.resolve", with_session(handle, R"("encryptedRemote":)" + json_literal(remote) +
                                                               R"(,"resolution":)" + std::string(resolution))));
}

// Everything of a session a request may change: the snapshot of the request
// tests and every payload of its record map, in zeroing storage, so that the
// names it holds leave no stale copy for the probes below.
SecureString state(std::string_view handle) {
  SessionTableGuard table = lock_session_table();
  const VaultSession* session = table.find(handle);
  if (session == nullptr) return SecureString(std::string_view("<gone>"));
  SecureString out = secure_session_snapshot(*session);
  for (const auto& [id, payload] : session->unlocked().record_map) {
    out += '\n';
    out += id;
    out += ' ';
    out += core::encode_record_payload(payload);
  }
  return out;
}

core::VaultFileV3 synced_file_of(std::string_view text) {
  return std::get<core::VaultFileV3>(core::inspect_vault(text).value());
}

using SyncRequests = EmptyTableTest;

// However the session came to hold its text, reviewing that text is
// "identical": a session whose new device has no grant yet compares its file
// as it stands, not as a save would register the device.
TEST_F(SyncRequests, TheOwnTextIsIdenticalAndTheSessionUnchanged) {
  struct Case {
    std::string_view what;
    std::string handle;
    std::string text;
  };
  const JsonValue created =
      result_of(send(request("vault.create", R"({"plaintext":)" + two_item_document() + R"(,"password":"pw"})")));
  const std::string saved = unlock_synced(base_text());
  const Case cases[] = {
      {"just created", text_member(created, "sessionHandle"), text_member(created, "encryptedVault")},
      {"unlocked, its device not granted", unlock_synced(base_text()), base_text()},
      {"saved once", saved, saved_text(saved)},
  };
  for (const Case& c : cases) {
    const core::VaultFileV3 file = synced_file_of(c.text);
    const std::string updated_at(file.header.updated_at.view());
    const SecureString before = state(c.handle);
    EXPECT_EQ(review(c.handle, c.text),
              R"({"protocolVersion":1,"requestId":"t-1","result":{"credentialWrapConflict":false,)"
              R"("localDeviceRevoked":false,"localUpdatedAt":")" +
                  updated_at + R"(","recordConflicts":[],"relationship":"identical","remoteUpdatedAt":")" + updated_at +
                  R"(","vaultId":")" + std::string(file.header.vault_id.view()) + R"("}})")
        << c.what;
    EXPECT_TRUE(state(c.handle) == before) << c.what;
  }
}

// Refusals before the services run; none changes the session.
TEST_F(SyncRequests, RefusalsBeforeTheServices) {
  const std::string handle = unlock_synced(base_text());
  const std::string stale = handle + "A";
  const std::string not_json = error_reply("invalid_vault_json", "The encrypted vault is not valid JSON", "t-1");
  const SecureString before = state(handle);
  EXPECT_EQ(review(stale, base_text()), kStale);
  EXPECT_EQ(resolve(stale, base_text(), "{}"), kStale);
  EXPECT_EQ(review(handle, "{"), not_json);
  EXPECT_EQ(resolve(handle, "[]", "{}"), not_json);
  EXPECT_TRUE(state(handle) == before);

  // The merge replaces the file before the document: at the last revision
  // nothing is merged, even for an identical copy.
  {
    SessionTableGuard table = lock_session_table();
    SessionAccess::set_revision(*table.find(handle), ~std::uint64_t{0});
  }
  const SecureString at_limit = state(handle);
  EXPECT_EQ(resolve(handle, base_text(), "{}"),
            error_reply("revision_limit", "The vault revision limit was reached", "t-1"));
  EXPECT_TRUE(state(handle) == at_limit);
  EXPECT_EQ(text_member(result_of(review(handle, base_text())), "relationship"), "identical");
}

// The review's JSON: members by their names, conflicts in list order; a text
// that is not UTF-8 cannot be written.
TEST(SyncStatusWriter, WritesEveryMemberOrRefusesATextThatIsNotUtf8) {
  auto status = [](std::string_view label) {
    core::SyncStatusV3 s{SecureString(std::string_view("v")),
                         core::SyncRelationship::conflicts,
                         SecureString(std::string_view("L")),
                         SecureString(std::string_view("R")),
                         {},
                         true,
                         false};
    for (std::string_view id : {"a", "b"}) {
      s.record_conflicts.push_back({SecureString("record:" + std::string(id)), SecureString(id),
                                    SecureString(std::string_view("item")), SecureString(std::string_view("e")),
                                    SecureString(label), SecureString(std::string_view("lt")),
                                    SecureString(std::string_view("rt"))});
    }
    return s;
  };
  auto written = write_sync_status(status("Item: caf\xC3\xA9"));
  ASSERT_TRUE(written.ok());
  const std::string conflict = R"({"entityId":"e","entityType":"item","id":"record:%","label":"Item: caf)"
                               "\xC3\xA9"
                               R"(","localTimestamp":"lt","recordId":"%","remoteTimestamp":"rt"})";
  std::string a = conflict, b = conflict;
  for (std::string* text : {&a, &b}) {
    for (std::size_t at; (at = text->find('%')) != std::string::npos;) text->replace(at, 1, text == &a ? "a" : "b");
  }
  EXPECT_EQ(compact(written.value()),
            R"({"credentialWrapConflict":true,"localDeviceRevoked":false,"localUpdatedAt":"L","recordConflicts":[)" +
                a + "," + b + R"(],"relationship":"conflicts","remoteUpdatedAt":"R","vaultId":"v"})");

  // A label cut inside a character.
  auto refused = write_sync_status(status("Item: caf\xC3"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), api_errors::sync_review_failed);
}

// Edits the session's file lacks are compared as the file a save would hand
// out. A review reports them and gives that file back; a refused resolve
// gives it back too; a resolve keeps them in the merged generation, which
// needs no further reseal. Neither the saved nor the edited name is left in
// the memory any of them releases.
TEST_F(SyncRequests, UnsavedEditsAreComparedAndKeptOnlyByAResolve) {
  const std::string handle = unlock_synced(base_text());
  const std::string saved = saved_text(handle);
  const std::string other = unlock_synced(saved);
  rename_i1_wiped(other, kOtherName);
  const std::string conflicting = saved_text(other);
  rename_i1_wiped(handle, kSyncEditedName);
  const SecureString before = state(handle);

  auto probed = [](const std::function<std::string()>& operation) {
    std::string reply;
    const testing::ReleasedBytes released = testing::released_during([&] { reply = operation(); });
    EXPECT_FALSE(released.overflowed());
    for (std::string_view name : {kSavedName, kSyncEditedName, kOtherName}) EXPECT_FALSE(released.holds(name)) << name;
    return reply;
  };

  const JsonValue ahead = result_of(probed([&] { return review(handle, saved); }));
  EXPECT_EQ(text_member(ahead, "relationship"), "local-ahead");
  EXPECT_TRUE(state(handle) == before);

  // The conflict's label is the edited name: the reply stays in zeroing storage.
  const std::string review_request =
      request("sync.review", with_session(handle, R"("encryptedRemote":)" + json_literal(conflicting)));
  auto in_conflict = parse_json_value(send_secret(review_request).view());
  ASSERT_TRUE(in_conflict.ok());
  const JsonValue& reviewed = *in_conflict->find("result");
  EXPECT_EQ(text_member(reviewed, "relationship"), "conflicts");
  ASSERT_EQ(reviewed.find("recordConflicts")->as_array()->size(), 1u);
  const JsonValue& conflict = (*reviewed.find("recordConflicts")->as_array())[0];
  SecureString label(std::string_view("Item: "));
  label += kSyncEditedName;
  EXPECT_TRUE(conflict.find("label")->as_string()->view() == label.view());
  EXPECT_TRUE(state(handle) == before);

  EXPECT_EQ(probed([&] { return resolve(handle, conflicting, R"({"recordChoices":{}})"); }), kInvalidData);
  EXPECT_TRUE(state(handle) == before);

  const std::string keep_local = R"({"recordChoices":{")" + text_member(conflict, "id") + R"(":"local"}})";
  const JsonValue merged = result_of(probed([&] { return resolve(handle, conflicting, keep_local); }));
  EXPECT_EQ(compact(*merged.find("changed")), "true");
  EXPECT_EQ(compact(*merged.find("summary")->find("revision")), "2");
  const std::string merged_text = text_member(merged, "encryptedVault");
  for (const std::string& session : {handle, unlock_synced(merged_text)}) {
    EXPECT_EQ(text_member((*must("item.list", session).find("items")->as_array())[0], "name"), kSyncEditedName);
  }
  // The session's records hold its document: a save reseals nothing.
  EXPECT_TRUE(synced_file_of(saved_text(handle)).records == synced_file_of(merged_text).records);
}

}  // namespace
}  // namespace tolvane::platform
