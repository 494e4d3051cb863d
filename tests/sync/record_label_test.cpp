// How a record is named to the user in a conflict: its kind, and its name
// trimmed and cut by Unicode scalar values, or the start of its id.

#include <gtest/gtest.h>

#include <string>

#include "core/sync/sync_comparison.hpp"
#include "vault/vault_fixture.hpp"

namespace tolvane::core {
namespace {

std::string repeated(std::string_view text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

TEST(RecordLabel, NamesEachKindOfRecord) {
  const std::string grin = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units, four bytes
  struct Case {
    const char* name;
    std::string type;
    std::string entity_id;
    bool deleted;
    std::string data;  // JSON, or empty for none
    std::string label;
  };
  const Case cases[] = {
      {"an item's trimmed name", "item", "i", false, R"({"name":" \u3000Mail\t"})", "Item: Mail"},
      {"inner runs of blanks kept", "item", "i", false, R"({"name":"A  \n B"})", "Item: A  \n B"},
      {"a blank name: the id's first 12 characters", "item", "0123456789abcdef", false, R"({"name":" \u2003\u00a0 "})",
       "Item 0123456789ab"},
      {"an id cut by characters, not bytes", "item", repeated("\xC3\xA9", 13), false, R"({})",
       "Item " + repeated("\xC3\xA9", 12)},
      {"a name that is not a text", "folder", "f-1", false, R"({"name":7})", "Folder f-1"},
      {"a name of 161 characters beyond the BMP", "item", "i", false, "{\"name\":\" " + repeated(grin, 161) + " \"}",
       "Item: " + repeated(grin, 160)},
      {"a deleted folder named Work", "folder", "f", true, R"({"name":"Work"})", "Deleted Folder: Work"},
      {"a deleted item without data", "item", "item-000000001", true, "", "Deleted Item item-0000000"},
      {"settings", "settings", "settings", false, R"({"name":"x"})", "Vault settings"},
      {"metadata", "metadata", "d", false, R"({"name":"x"})", "Vault structure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordPayloadV3 payload{3, SecureString(c.type), SecureString(c.entity_id), c.deleted, std::nullopt, std::nullopt};
    if (!c.data.empty()) payload.data = test::json(c.data);
    EXPECT_EQ(record_label(payload).view(), c.label);
  }
}

}  // namespace
}  // namespace tolvane::core
