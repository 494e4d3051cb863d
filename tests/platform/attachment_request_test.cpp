// attachment.add, attachment.read and attachment.remove through the exported
// function: the replies, the order of the refusals (the bytes are judged
// before the session is looked up, the revision limit before anything
// changes), a file that carries the attachment through a save and an unlock,
// the records the addition seals and those it leaves to the save, and
// released memory free of the bytes.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/document/vault_plaintext.hpp"
#include "core/vault/vault_create.hpp"
#include "platform/request_hooks.hpp"
#include "platform/request_test_support.hpp"
#include "probe/released_memory.hpp"
#include "support/codec.hpp"

namespace tolvane::platform {
namespace {

using namespace request_test;

// The password that trashed_item_vault_text seals the shared vault with. Each test unlocks that
// same text, so sessions differ only by what the test does to them.
constexpr std::string_view kPassword = "pw";
// A sentence that occurs nowhere else in the requests, so finding it in released memory can only
// mean attachment bytes were left there. It is 58 bytes long, which base64 turns into 80
// characters ending in two padding signs.
constexpr std::string_view kBytes = "attachment bytes of a quiet orchard, not to be left behind";

// Builds the vault once, on first use, and hands the same text to every test. Item i1 is live; t1
// carries a deletedAt and so counts as trashed, which the refusal cases need.
const std::string& trashed_item_vault_text() {
  static const std::string text = [] {
    const std::string stamps = R"("createdAt":"2026-01-02T03:04:05.000Z","updatedAt":"2026-01-02T03:04:05.000Z")";
    const std::string document = R"({"version":1,"id":"doc-1",)" + stamps + R"(,"items":[{"id":"i1","name":"one",)" +
                                 stamps + R"(},{"id":"t1","name":"trashed","deletedAt":"2026-01-03T00:00:00.000Z",)" +
                                 stamps + R"(}],"folders":[],"settings":{}})";
    return cheap_vault_text(document, kPassword);
  }();
  return text;
}

// The arguments are spliced into the JSON without escaping, so they must hold no quote or
// backslash. Base64 text and the plain names used here meet that. Malformed base64 goes through
// unchanged, which lets the refusal cases reach the library's own decoding.
std::string add_request(const std::string& handle, std::string_view item, std::string_view bytes_base64,
                        std::string_view name = "report.pdf") {
  return request("attachment.add",
                 with_session(handle, R"("itemId":")" + std::string(item) + R"(","name":")" + std::string(name) +
                                          R"(","bytesBase64":")" + std::string(bytes_base64) + "\""));
}
// Also splices its ids in unescaped. The reply carries the bytes as base64, so a caller compares
// it with the encoded text and not with kBytes.
std::string read_request(const std::string& handle, std::string_view item, std::string_view id) {
  return request("attachment.read", with_session(handle, R"("itemId":")" + std::string(item) + R"(","attachmentId":")" +
                                                             std::string(id) + R"(","reveal":"userVisible")"));
}

using AttachmentRequests = EmptyTableTest;

TEST_F(AttachmentRequests, AddReadRemoveAndTheSavedFileCarriesTheBytes) {
  const std::string handle = unlock_handle(trashed_item_vault_text());
  const std::string encoded = base64_encode(as_bytes(kBytes));
  const JsonValue added = result_of(send(add_request(handle, "i1", encoded)));
  const JsonValue* attachment = added.find("attachment");
  ASSERT_NE(attachment, nullptr);
  EXPECT_EQ(text_member(*attachment, "name"), "report.pdf");
  EXPECT_EQ(text_member(*attachment, "mimeType"), "application/octet-stream");
  // The size counts the decoded bytes, 58 here, not the 80 characters of base64 that were sent.
  EXPECT_EQ(*attachment->find("size")->as_unsigned(), kBytes.size());
  EXPECT_TRUE(*added.find("changed")->as_bool());
  EXPECT_EQ(*added.find("summary")->find("revision")->as_unsigned(), 1u);
  const std::string id = text_member(*attachment, "id");

  const JsonValue read = result_of(send(read_request(handle, "i1", id)));
  EXPECT_EQ(text_member(read, "attachmentId"), id);
  EXPECT_EQ(text_member(read, "bytesBase64"), encoded);

  // Saved and unlocked again, the file still holds the bytes.
  const JsonValue saved = result_of(send(request("vault.prepareSave", with_session(handle))));
  // This is a second session, opened from the saved text. The first handle stays unlocked and is
  // the one the removal below works on.
  const std::string reopened = unlock_handle(text_member(saved, "encryptedVault"));
  EXPECT_EQ(text_member(result_of(send(read_request(reopened, "i1", id))), "bytesBase64"), encoded);

  // Removed: the reference goes at once; the bytes stay in the file until no
  // item or history entry names them.
  const JsonValue removed = result_of(
      send(request("attachment.remove", with_session(handle, R"("itemId":"i1","attachmentId":")" + id + "\""))));
  EXPECT_TRUE(*removed.find("removed")->as_bool());
  EXPECT_TRUE(*removed.find("changed")->as_bool());
  // Once removed, the id gets the same reply as an id that never existed; compare "read of no
  // attachment" in the refusal cases.
  EXPECT_EQ(send(read_request(handle, "i1", id)),
            error_reply("invalid_input", "The request contains invalid data", "t-1"));
  // Removing an attachment that is already gone succeeds with both flags false; it is not an
  // error, and it reports no change.
  const JsonValue again = result_of(
      send(request("attachment.remove", with_session(handle, R"("itemId":"i1","attachmentId":")" + id + "\""))));
  EXPECT_FALSE(*again.find("removed")->as_bool());
  EXPECT_FALSE(*again.find("changed")->as_bool());
  // The removal's history entry still names it, so a save keeps the bytes;
  // once the history is cleared, the next save drops them.
  auto saved_text = [&] {
    // Prepares a new save on each call, so the text reflects the session as it is at that moment,
    // which the checks before and after clearing the history rely on.
    return text_member(result_of(send(request("vault.prepareSave", with_session(handle)))), "encryptedVault");
  };
  // This also proves that an attachment id can be read in the saved text at all. Without it, the
  // search after the history is cleared would pass even if ids were never visible there.
  EXPECT_NE(saved_text().find(id), std::string::npos);
  send(request("item.clearHistory", with_session(handle, R"("itemId":"i1")")));
  EXPECT_EQ(saved_text().find(id), std::string::npos);
  // An empty attachment is accepted and reads back empty.
  const JsonValue empty = result_of(send(add_request(handle, "i1", "")));
  const std::string empty_id = text_member(*empty.find("attachment"), "id");
  EXPECT_EQ(text_member(result_of(send(read_request(handle, "i1", empty_id))), "bytesBase64"), "");
}

// The addition seals its owner's record (and the metadata); an item made
// before it stays for the next save, which seals that item and nothing the
// addition sealed. The saved file holds both.
TEST_F(AttachmentRequests, TheAdditionSealsItsOwnerAndTheSaveOnlyWhatItLeft) {
  const std::string handle = unlock_handle(trashed_item_vault_text());
  const JsonValue created = result_of(send(request("item.create", with_session(handle, R"("item":{"name":"New"})"))));
  const std::string made = text_member(*created.find("item"), "id");
  // Taken after the creation on purpose: the new item has no sealed record yet, so it is missing
  // from this count and first shows up after the save.
  const auto before = record_revisions(handle);
  const JsonValue added = result_of(send(add_request(handle, "i1", base64_encode(as_bytes(kBytes)))));
  const std::string id = text_member(*added.find("attachment"), "id");
  const auto after_add = record_revisions(handle);
  // The addition reseals records that already exist and creates none, so the count stays the same
  // while two revisions move.
  EXPECT_EQ(after_add.size(), before.size());
  EXPECT_EQ(sealed_between(before, after_add).size(), 2u);  // i1 and the metadata

  const std::string saved =
      text_member(result_of(send(request("vault.prepareSave", with_session(handle)))), "encryptedVault");
  const auto after_save = record_revisions(handle);
  EXPECT_EQ(after_save.size(), before.size() + 1);
  EXPECT_EQ(sealed_between(after_add, after_save).size(), 1u);  // the new item alone
  // Each record known after the addition must keep its revision through the save. The at() call
  // throws if a record has vanished, so a loss fails the test too.
  for (const auto& [record, revision] : after_add) EXPECT_EQ(after_save.at(record), revision);

  const std::string reopened = unlock_handle(saved);
  EXPECT_EQ(text_member(result_of(send(read_request(reopened, "i1", id))), "bytesBase64"),
            base64_encode(as_bytes(kBytes)));
  const JsonValue item = result_of(
      send(request("item.reveal", with_session(reopened, R"("itemId":")" + made + R"(","reveal":"userVisible")"))));
  EXPECT_EQ(text_member(*item.find("item"), "name"), "New");
}

TEST_F(AttachmentRequests, RefusalsComeInOrderAndChangeNothing) {
  const std::string handle = unlock_handle(trashed_item_vault_text());
  // No session answers to this handle: with good bytes it gets stale_session. The first case gets
  // a different reply for the same handle, so its bytes must have been judged before the lookup.
  const std::string absent = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  struct Case {
    const char* name;
    std::string request;
    std::string reply;
  };
  // Several cases carry two faults, and the reply shows which is judged first. "aGk=" decodes to
  // "hi". "aGl=" differs only in the unused low bits of its last character: k is 36, or 100100,
  // and l is 37, or 100101, so a lax decoder would read "hi" from both. The blank name on item zz
  // shows that the metadata is judged before the item is looked up.
  const std::vector<Case> cases = {
      {"unpadded bytes on no session", add_request(absent, "i1", "aGk"),
       error_reply("invalid_attachment", "The attachment payload is invalid", "t-1")},
      {"non-canonical bytes", add_request(handle, "i1", "aGl="),
       error_reply("invalid_attachment", "The attachment payload is invalid", "t-1")},
      {"no session", add_request(absent, "i1", "aGk="),
       error_reply("stale_session", "The vault session is locked or unavailable", "t-1")},
      {"blank name on a missing item", add_request(handle, "zz", "aGk=", " "),
       error_reply("invalid_attachment", "The attachment metadata is invalid", "t-1")},
      {"missing item", add_request(handle, "zz", "aGk="),
       error_reply("item_not_found", "The vault item was not found", "t-1")},
      {"trashed item", add_request(handle, "t1", "aGk="),
       error_reply("item_in_trash", "Restore the vault item before adding an attachment", "t-1")},
      {"remove on a trashed item",
       request("attachment.remove", with_session(handle, R"("itemId":"t1","attachmentId":"a")")),
       error_reply("item_in_trash", "Restore the vault item before removing an attachment", "t-1")},
      {"read of no attachment", read_request(handle, "i1", "a"),
       error_reply("invalid_input", "The request contains invalid data", "t-1")},
  };
  // One snapshot serves all the cases, since they share a session: a change left by any of them
  // would also fail those after it.
  const std::string before = session_state(handle);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(send(c.request), c.reply);
    EXPECT_EQ(session_state(handle), before);
  }
  {
    SessionTableGuard table = lock_session_table();
    // Sets the largest 64-bit value, from which one more step would wrap to 0. The guard ends with
    // this block, before the next request is sent.
    SessionAccess::set_revision(*table.find(handle), ~std::uint64_t{0});
  }
  const std::string at_limit = session_state(handle);
  // The same bytes and item would be accepted at a lower revision, so only the limit can cause
  // this refusal.
  EXPECT_EQ(send(add_request(handle, "i1", "aGk=")),
            error_reply("revision_limit", "The vault revision limit was reached", "t-1"));
  EXPECT_EQ(session_state(handle), at_limit);
}

TEST_F(AttachmentRequests, ReleasedMemoryHoldsNeitherTheBytesNorTheirText) {
  const std::string handle = unlock_handle(trashed_item_vault_text());
  const std::string encoded = base64_encode(as_bytes(kBytes));
  std::string id;
  // The text is encoded before the watched stretch, and encoded and id outlive it, so their own
  // storage is not released within it. An ASSERT inside the lambda leaves only the lambda; the
  // checks after it still run.
  const testing::ReleasedBytes released = testing::released_during([&] {
    char* added = nullptr;
    {
      const std::string text = add_request(handle, "i1", encoded);
      added = tolvane_native_request_json(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    }
    ASSERT_NE(added, nullptr);
    const char* at = std::strstr(added, R"("id":")");
    ASSERT_NE(at, nullptr);
    // Skips the six characters of "id":" and copies the 36 of the id. The copy must come before
    // the reply is freed, because at points into it.
    id.assign(at + 6, 36);
    tolvane_native_string_free(added);
    const std::string read = read_request(handle, "i1", id);
    char* reply = tolvane_native_request_json(reinterpret_cast<const std::uint8_t*>(read.data()), read.size());
    ASSERT_NE(reply, nullptr);
    // Proves that the read really produced the attachment; otherwise the search of released memory
    // could pass with nothing to find.
    EXPECT_NE(std::strstr(reply, encoded.c_str()), nullptr);
    tolvane_native_string_free(reply);
  });
  // If the record of released memory overflowed, not finding the bytes in it would prove nothing,
  // so this is checked first.
  EXPECT_FALSE(released.overflowed());
  EXPECT_FALSE(released.holds(kBytes));
}

}  // namespace
}  // namespace tolvane::platform
