// item.create, item.reveal, item.update and item.markUsed on small documents.
#include <gtest/gtest.h>

#include "core/document/document_copy.hpp"
#include "item_fixture.hpp"
#include "items/item_services.hpp"
#include "support/api_errors.hpp"

namespace tolvane::items {
namespace {

using namespace testing;

// Calls the create, reveal, update and mark-used handlers directly on small in-memory documents. A
// successful write returns a new document and the item's list entry, while the document passed in
// stays as it was, so one document can serve several calls. The request carries a fixed time and a
// counting random source, which makes timestamps and new identifiers predictable. Some refusal
// inputs hold more than one fault, to pin down which check comes first.
class ItemCreate : public ItemTest {};

TEST_F(ItemCreate, AMinimalItemGetsItsManagedMembersAndGoesLast) {
  const auto d = document_of("[" + stored("a") + "]");
  auto out = handle_item_create(d, json(R"({"name":"New"})"), request);
  ASSERT_TRUE(out.ok());
  ASSERT_EQ(out->document.items.size(), 2U);
  const JsonValue& item = out->document.items[1];
  // Comparing the whole text also catches a member too many. Members come out in name order,
  // whatever order the input had. The client sent only a name: type, url and matchSubdomains are
  // defaults, and without an address there is no urls list.
  EXPECT_EQ(text_of(item), R"({"createdAt":")" + kNow + R"(","id":")" + uuid_of_draw(1) +
                               R"(","matchSubdomains":false,"name":"New","type":"login","updatedAt":")" + kNow +
                               R"(","url":""})");
  EXPECT_EQ(out->document.updated_at.view(), kNow);
  EXPECT_EQ(text_member(out->entry, "id"), uuid_of_draw(1));
  EXPECT_EQ(text_of(member_of(out->entry, "collectionPreview")), "{}");
  EXPECT_EQ(d.items.size(), 1U);  // the session's document is untouched
  expect_round_trip(out->document);
}

TEST_F(ItemCreate, RefusalsInStepOrder) {
  const auto d = document_of("[]");
  struct Case {
    const char* item;
    ApiError error;
  };
  // Reserved members are refused by presence, so even a null id fails. The row with both id and
  // attachments fixes the order: it reports the reserved member, so that check runs before the one
  // for attachments.
  for (const Case& c : std::vector<Case>{
           {R"("text")", api_errors::invalid_item},
           {R"({"name":"x","id":null})", api_errors::reserved_item_field},
           {R"({"name":"x","history":[]})", api_errors::reserved_item_field},
           {R"({"name":"x","purgeAfter":"t"})", api_errors::reserved_item_field},
           {R"({"name":"x","id":"a","attachments":[]})", api_errors::reserved_item_field},
           {R"({"name":"x","attachments":[]})", api_errors::attachment_operation_required},
           {R"({"type":"login"})", api_errors::invalid_item},                   // no name: the final validation fails
           {R"({"name":"x","urls":[{"url":"a"}]})", api_errors::invalid_item},  // an entry without id
       }) {
    auto out = handle_item_create(d, json(c.item), request);
    ASSERT_FALSE(out.ok()) << c.item;
    EXPECT_EQ(out.error(), c.error) << c.item;
  }
}

TEST_F(ItemCreate, RegistersTagsAndKeepsPasskeys) {
  const auto d = document_of("[]");
  auto out = handle_item_create(d, json(R"({"name":"x","tags":["w"],"passkeys":[]})"), request);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(text_of(member_of(out->document.settings, "knownTags")), R"(["w"])");
  EXPECT_EQ(text_of(member_of(out->document.items[0], "passkeys")), "[]");
}

TEST_F(ItemCreate, AFailingRandomSourceIsAnInternalFailure) {
  const auto d = document_of("[]");
  random.fail_from(1);  // the item's id succeeds, the address entry's fails
  // The address matters: it becomes a urls entry that needs an identifier of its own. An item
  // without one would not reach the second draw.
  auto out = handle_item_create(d, json(R"({"name":"x","url":"a.example"})"), request);
  EXPECT_EQ(out.error(), api_errors::bridge_failed);
}

TEST_F(ItemCreate, RevealReturnsTheWholeStoredItemTrashedOrNot) {
  const auto d = document_of("[" + stored("a", R"("passkeys":[{"privateKey":"k"}],"deletedAt":"t")") + "]");
  auto out = handle_item_reveal(d, "a");
  ASSERT_TRUE(out.ok());
  // The comparison covers the private key and deletedAt, so a reveal leaves nothing out. Ids match
  // by exact case.
  EXPECT_EQ(*out, d.items[0]);
  EXPECT_EQ(handle_item_reveal(d, "A").error(), api_errors::item_not_found);
}

class ItemUpdate : public ItemTest {
 protected:
  // What a client sends back after a reveal: the item without its managed members.
  JsonValue revealed_without_managed(const core::TolvaneVaultPlaintext& d, std::string_view id) {
    JsonValue item = handle_item_reveal(d, id).value();
    // The update manages these members itself and refuses a history sent back. Some stored items
    // have no history, so erase must accept an absent name.
    for (auto name : {"id", "createdAt", "updatedAt", "history"}) item.as_object()->erase(name);
    return item;
  }
};

TEST_F(ItemUpdate, SendingTheRevealedItemBackChangesNothing) {
  // The stored item already has type, url and matchSubdomains in normalised form. Without them the
  // update would fill them in and count that as a change.
  const auto d = document_of("[" +
                             stored("a", R"("type":"login","url":"","matchSubdomains":false,"password":"p",)"
                                         R"("history":[{"id":"h","capturedAt":"t","reason":"updated","item":{}}])") +
                             "]");
  auto out = handle_item_update(d, "a", revealed_without_managed(d, "a"), request);
  ASSERT_TRUE(out.ok());
  EXPECT_TRUE(out->entry.is_null());
  EXPECT_TRUE(core::vault_document_eq(out->document, d));
  EXPECT_EQ(random.draws(), 0U);

  // This time history stays in while the other three are erased, so it alone causes the refusal.
  JsonValue with_history = handle_item_reveal(d, "a").value();
  with_history.as_object()->erase("id");
  with_history.as_object()->erase("createdAt");
  with_history.as_object()->erase("updatedAt");
  EXPECT_EQ(handle_item_update(d, "a", std::move(with_history), request).error(), api_errors::reserved_item_field);
}

TEST_F(ItemUpdate, NormalisationAloneIsAChange) {
  // Only matchSubdomains is missing. Normalisation adds it as false, so the result differs from
  // the stored item although the client changed nothing.
  const auto d = document_of("[" + stored("a", R"("type":"login","url":"")") + "]");
  auto out = handle_item_update(d, "a", revealed_without_managed(d, "a"), request);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(member_of(out->document.items[0], "matchSubdomains"), JsonValue(false));
  EXPECT_FALSE(out->entry.is_null());
}

TEST_F(ItemUpdate, WritesTheNewVersionAndRecordsTheOldOne) {
  const auto d = document_of(
      "[" + stored("a") + "," +
      stored("b", R"("type":"login","url":"","matchSubdomains":false,"password":"old","favorite":true,)"
                  R"("attachments":[{"id":"f","name":"f.txt","mimeType":"","createdAt":"t","size":3}],"passkeys":[])") +
      "]");
  // The client also sends an empty attachments list, a passkey and a password history. None of
  // them is refused, but none takes effect: the stored attachment and the empty passkeys list
  // stay, and the password history holds only the old password.
  auto out = handle_item_update(
      d, "b",
      json(
          R"({"name":"B2","type":"login","password":"new","attachments":[],"passkeys":[{"id":"k"}],"passwordHistory":[1]})"),
      request);
  ASSERT_TRUE(out.ok());
  const JsonValue& item = out->document.items[1];
  EXPECT_EQ(text_member(item, "id"), "b");
  EXPECT_EQ(text_member(item, "createdAt"), std::string(kBefore));
  EXPECT_EQ(text_member(item, "updatedAt"), kNow);
  EXPECT_EQ(text_of(member_of(item, "attachments")),
            R"([{"createdAt":"t","id":"f","mimeType":"","name":"f.txt","size":3}])");
  EXPECT_EQ(text_of(member_of(item, "passkeys")), "[]");
  EXPECT_EQ(text_of(member_of(item, "passwordHistory")), R"([{"changedAt":")" + kNow + R"(","password":"old"}])");
  EXPECT_EQ(member_of(item, "favorite"), JsonValue());  // the client's item replaces the rest
  const JsonArray& history = *member_of(item, "history").as_array();
  ASSERT_EQ(history.size(), 1U);
  EXPECT_EQ(text_member(history[0], "reason"), "updated");
  // The snapshot shows the item before the update, hence the old password. Its passkeys are left
  // out although the stored item has the member.
  EXPECT_EQ(text_member(member_of(history[0], "item"), "password"), "old");
  EXPECT_EQ(member_of(history[0], "item").find("passkeys"), nullptr);
  EXPECT_EQ(out->document.updated_at.view(), kNow);
  EXPECT_EQ(text_member(out->entry, "name"), "B2");
  expect_round_trip(out->document);
}

TEST_F(ItemUpdate, PasswordHistoryRules) {
  std::string seven;
  for (int i = 0; i < 7; ++i)
    seven += std::string(i ? "," : "") + R"({"password":"p)" + std::to_string(i) + R"(","changedAt":"t"})";
  struct Case {
    const char* name;
    std::string stored_members;
    // It follows a comma in the new item's text, so it must hold some member; notes fills the
    // place where no password is wanted.
    std::string new_password;
    std::size_t expected_length;  // of passwordHistory; 0 for absent
  };
  // An entry is recorded only when a non-empty old password gives way to a different non-empty
  // one. The cut to five comes only with such a change: with the same password, seven stored
  // entries stay seven.
  const std::vector<Case> cases = {
      {"changed", R"("password":"a")", R"("password":"b")", 1},
      {"same", R"("password":"a")", R"("password":"a")", 0},
      {"from empty", R"("password":"")", R"("password":"b")", 0},
      {"to empty", R"("password":"a")", R"("password":"")", 0},
      {"old absent", R"("notes":"n")", R"("password":"b")", 0},
      {"new absent", R"("password":"a")", R"("notes":"n")", 0},
      {"seven kept without a change", R"("password":"a","passwordHistory":[)" + seven + "]", R"("password":"a")", 7},
      {"seven cut to five on a change", R"("password":"a","passwordHistory":[)" + seven + "]", R"("password":"b")", 5},
  };
  for (const Case& c : cases) {
    const auto d = document_of("[" + stored("a", c.stored_members) + "]");
    auto out = handle_item_update(d, "a", json(R"({"name":"n",)" + c.new_password + "}"), request);
    ASSERT_TRUE(out.ok()) << c.name;
    const JsonValue* history = out->document.items[0].find("passwordHistory");
    EXPECT_EQ(history ? history->as_array()->size() : 0U, c.expected_length) << c.name;
    if (std::string(c.name) == "seven cut to five on a change") {
      // The newest entry comes first: the replaced password a, then p0, p1, p2 and p3. That puts
      // p3 at index 4, and p4 to p6 drop off the end.
      EXPECT_EQ(text_member((*history->as_array())[0], "password"), "a");
      EXPECT_EQ(text_member((*history->as_array())[4], "password"), "p3");
    }
  }
}

TEST_F(ItemUpdate, RefusalsInStepOrder) {
  // A null deletedAt still puts the item in the trash: the member's presence decides, not its
  // value.
  const auto d = document_of("[" + stored("a", R"("deletedAt":null)") + "," + stored("b") + "]");
  EXPECT_EQ(handle_item_update(d, "x", json("{}"), request).error(), api_errors::item_not_found);
  // The new item is not even an object, yet the trash is reported, so the stored item's state is
  // checked first.
  EXPECT_EQ(handle_item_update(d, "a", json("5"), request).error(), api_errors::item_in_trash);
  EXPECT_EQ(handle_item_update(d, "b", json("5"), request).error(), api_errors::invalid_item);
  EXPECT_EQ(handle_item_update(d, "b", json(R"({"deletedAt":"t"})"), request).error(), api_errors::reserved_item_field);
  EXPECT_EQ(handle_item_update(d, "b", json(R"({"name":""})"), request).error(), api_errors::invalid_item);
}

TEST_F(ItemUpdate, AStoredItemWithoutCreationTimeFailsTheValidation) {
  auto d = document_of("[" + stored("a") + "]");
  // An update takes createdAt from the stored item, so there is nothing to carry over and the
  // finished item fails validation.
  d.items[0].as_object()->erase("createdAt");
  EXPECT_EQ(handle_item_update(d, "a", json(R"({"name":"other"})"), request).error(), api_errors::invalid_item);
}

TEST_F(ItemUpdate, HistoryAtItsLimitRefusesFurtherChanges) {
  // 10,000 entries are still valid, as the next check confirms, but the update would add one more.
  // It is refused rather than dropping the oldest entry, so the history has to be cleared before
  // the item can change.
  const auto d = document_of("[" + stored("a", history_member(10'000)) + "]");
  ASSERT_TRUE(core::validate_vault_model(d).ok());
  EXPECT_EQ(handle_item_update(d, "a", json(R"({"name":"other"})"), request).error(), api_errors::invalid_item);
  auto cleared = handle_item_clear_history(d, "a", request);
  ASSERT_TRUE(cleared.ok());
  EXPECT_TRUE(handle_item_update(cleared->document, "a", json(R"({"name":"other"})"), request).ok());
}

class ItemMarkUsed : public ItemTest {};

TEST_F(ItemMarkUsed, StampsLastUseAndTheDocumentOnly) {
  const auto d = document_of("[" + stored("a") + "," + stored("t", R"("deletedAt":"x")") + "]");
  auto out = handle_item_mark_used(d, "a", request);
  ASSERT_TRUE(out.ok());
  // Marking as used is not an edit: the item keeps its updatedAt and gets no history entry. The
  // document's own updated_at does move.
  const JsonValue& item = out->document.items[0];
  EXPECT_EQ(text_member(item, "lastUsedAt"), kNow);
  EXPECT_EQ(text_member(item, "updatedAt"), std::string(kBefore));
  EXPECT_EQ(item.find("history"), nullptr);
  EXPECT_EQ(out->document.updated_at.view(), kNow);
  EXPECT_EQ(text_member(out->entry, "lastUsedAt"), kNow);
  EXPECT_EQ(handle_item_mark_used(d, "t", request).error(), api_errors::item_in_trash_mark_used);
  EXPECT_EQ(handle_item_mark_used(d, "x", request).error(), api_errors::item_not_found);
}

}  // namespace
}  // namespace tolvane::items
