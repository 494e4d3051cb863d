/*
 * Runs passkey records through two readers, one that returns a record and one that returns a
 * borrowed view, and checks that both accept the same JSON and agree on the result. One valid
 * record text is the base: the tests read it as an object, rebuild it as an array, or change one
 * member at a time. The name list fixes both the element order of the array form and the index the
 * name matcher must return, so it has to follow the declaration order of the record.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/document/vault_passkey.hpp"
#include "document_test_fixture.hpp"

namespace tolvane::core {
namespace {

using testing::json;
using testing::text_of;

// Positions matter here: key sits at index 6 and username at index 3, and the tests below address
// array elements by those numbers.
constexpr const char* kPasskeyMembers[] = {
    "id",        "credentialId", "rpId",      "username", "userDisplayName", "userHandle",  "key",
    "algorithm", "createdAt",    "updatedAt", "state",    "backupEligible",  "backupState", "signCount"};

// The members stand in exactly the reverse of the list above, so a reader that relied on their
// order would fail.
const char* const kRecord =
    R"({"signCount":0,"backupState":false,"backupEligible":true,"state":"active","updatedAt":"u","createdAt":"c",)"
    R"("algorithm":-7,"key":"k","userHandle":"h","userDisplayName":"D","username":"n","rpId":"r","credentialId":"c1","id":"i"})";

TEST(PasskeyRecord, ReadsAnyOrderAndWritesAllFourteenSorted) {
  auto record = read_vault_passkey(json(kRecord));
  ASSERT_TRUE(record.ok());
  EXPECT_EQ(record->id.view(), "i");
  EXPECT_EQ(record->credential_id.view(), "c1");
  EXPECT_EQ(record->algorithm, -7);
  EXPECT_TRUE(record->backup_eligible);
  EXPECT_EQ(record->state.view(), "active");
  const std::string written = text_of(JsonValue(write_vault_passkey(*record)));
  // Output is ordered by name rather than by declaration, so id, first in the list above, comes
  // sixth, after credentialId.
  EXPECT_EQ(written,
            R"({"algorithm":-7,"backupEligible":true,"backupState":false,"createdAt":"c","credentialId":"c1","id":"i",)"
            R"("key":"k","rpId":"r","signCount":0,"state":"active","updatedAt":"u","userDisplayName":"D",)"
            R"("userHandle":"h","username":"n"})");
  // The array form in declaration order reads as the same record.
  JsonArray fields;
  const JsonValue object = json(kRecord);
  for (const char* name : kPasskeyMembers) fields.push_back(object.find(name)->clone());
  const JsonValue array(std::move(fields));
  auto borrowed = read_vault_passkey_ref(array);
  ASSERT_TRUE(borrowed.ok());
  EXPECT_EQ(borrowed->owned(), *record);
  // Equal addresses, not just equal text, show that the key was not copied. The array must
  // therefore outlive the borrowed record.
  EXPECT_EQ(borrowed->key.data(), array.as_array()->at(6).as_string()->view().data());  // read in place
  auto from_array = read_vault_passkey(array.clone());
  ASSERT_TRUE(from_array.ok());
  EXPECT_EQ(*from_array, *record);
}

TEST(PasskeyRecord, MemberKindTable) {
  struct Row {
    const char* member;
    const char* value;  // nullptr removes the member
    bool read;
  };
  // The number rows sit on the edges: signCount stops at 4294967295, which is 2^32 - 1, while
  // algorithm takes the whole signed 64-bit range. A fraction such as 0.0 is refused even when its
  // value is whole. Text may be empty, and state is not held to a fixed spelling.
  const Row rows[] = {
      {"signCount", nullptr, false},
      {"username", nullptr, false},
      {"username", "null", false},
      {"username", R"("")", true},
      {"Id", R"("x")", false},
      {"note", R"("x")", false},
      {"", R"("x")", false},
      {"signCount", "-1", false},
      {"signCount", "4294967296", false},
      {"signCount", "4294967295", true},
      {"signCount", "0.0", false},
      {"algorithm", "-7.0", false},
      {"algorithm", R"("-7")", false},
      {"algorithm", "9223372036854775807", true},
      {"algorithm", "9223372036854775808", false},
      {"algorithm", "-9223372036854775808", true},
      {"backupEligible", "1", false},
      {"backupEligible", R"("true")", false},
      {"state", R"("Active")", true},
      {"key", "[]", false},
  };
  for (const Row& row : rows) {
    JsonValue value = json(kRecord);
    if (row.value) {
      // Setting a name the record lacks, such as Id, adds a fifteenth member, which must be
      // refused rather than skipped.
      value.as_object()->set(row.member, json(row.value));
    } else {
      value.as_object()->erase(row.member);
    }
    // The in-place reader keeps the same rules and reads the same record.
    auto borrowed = read_vault_passkey_ref(value);
    EXPECT_EQ(borrowed.ok(), row.read) << row.member << " = " << (row.value ? row.value : "(absent)");
    // The owning reader gets a clone, so value stays intact and the views in borrowed can still be
    // compared below.
    auto owned = read_vault_passkey(value.clone());
    EXPECT_EQ(owned.ok(), row.read) << row.member << " = " << (row.value ? row.value : "(absent)");
    if (owned.ok() && borrowed.ok()) {
      EXPECT_EQ(borrowed->owned(), *owned) << row.member;
    }
  }
}

TEST(PasskeyRecord, ShapeTable) {
  const JsonValue object = json(kRecord);
  JsonArray thirteen;
  for (const char* name : kPasskeyMembers) thirteen.push_back(object.find(name)->clone());
  // The copy is taken while the list still holds all 14 elements; one more makes 15, and the later
  // pop_back leaves 13. Popping first would give 14 here, a valid length.
  JsonArray fifteen = clone_array(thirteen);
  fifteen.push_back(json("0"));
  thirteen.pop_back();
  JsonArray null_in_place;
  for (const char* name : kPasskeyMembers) null_in_place.push_back(object.find(name)->clone());
  // The length stays right at 14, so only the null in the username place can cause the refusal.
  null_in_place[3] = JsonValue(nullptr);
  const JsonValue rows[] = {JsonValue(std::move(thirteen)),
                            JsonValue(std::move(fifteen)),
                            JsonValue(std::move(null_in_place)),
                            json(R"("record")"),
                            json("1"),
                            json("null")};
  for (const JsonValue& row : rows) {
    EXPECT_FALSE(read_vault_passkey(row.clone()).ok()) << text_of(row).substr(0, 80);
    EXPECT_FALSE(read_vault_passkey_ref(row).ok()) << text_of(row).substr(0, 80);
  }

  // A list fails as a whole when one element fails.
  const std::string list = std::string("[") + kRecord + "," + kRecord + ",7]";
  EXPECT_FALSE(read_vault_passkeys(json(list)).ok());
  auto two = read_vault_passkeys(json(std::string("[") + kRecord + "," + kRecord + "]"));
  ASSERT_TRUE(two.ok());
  EXPECT_EQ(two->size(), 2u);
}

TEST(PasskeyRecord, MemberNameMatcher) {
  for (std::size_t i = 0; i < std::size(kPasskeyMembers); ++i) {
    auto index = match_vault_passkey_field(kPasskeyMembers[i]);
    ASSERT_TRUE(index.ok()) << kPasskeyMembers[i];
    EXPECT_EQ(*index, i);
  }
  for (const char* other : {"", "ID", "id ", "signcount", "credentialID"}) {
    auto index = match_vault_passkey_field(other);
    ASSERT_FALSE(index.ok()) << other;
    // An unknown name must produce an error that lists all the accepted names, each in backticks.
    for (const char* name : kPasskeyMembers)
      EXPECT_NE(index.error().find(std::string("`") + name + "`"), std::string::npos);
  }
}

}  // namespace
}  // namespace tolvane::core
