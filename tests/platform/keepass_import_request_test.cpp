// import.apply of KeePass databases written by pykeepass, through the
// exported function: the items revealed and the folders listed afterwards
// against pykeepass's own reading of the file, with keepFolderStructure true,
// false and absent; imported one-time codes against oathtool. Imported
// attachments: keepass_attachment_import_test.cpp.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/outside_tool.hpp"
#include "keepass/kdbx_test_support.hpp"
#include "probe/released_memory.hpp"
#include "request_test_support.hpp"
#include "service_test_support.hpp"
#include "support/codec.hpp"
#include "support/random_source.hpp"

namespace tolvane::platform {
namespace {

using namespace request_test;
using namespace service_test;
using keepass::test::Bytes;
using keepass::test::shell_quote;
using keepass::test::TempDir;

std::string oracle_script() { return std::string(TOLVANE_SOURCE_DIR) + "/tests/import/keepass_oracle.py"; }

Bytes make_database(const TempDir& dir, const std::string& options) {
  const auto out = dir.path() / "db.kdbx";
  if (!tolvane::test::run_tool("/usr/bin/python3 " + oracle_script() + " make " + shell_quote(out.string()) + " " +
                               shell_quote(options))) {
    return {};
  }
  return keepass::test::read_file(out);
}

JsonValue oracle(const TempDir& dir) {
  const auto text = tolvane::test::run_tool("/usr/bin/python3 " + oracle_script() + " dump " +
                                            shell_quote((dir.path() / "db.kdbx").string()) + " pw");
  auto parsed = parse_json_value(text.value_or("<no dump>"));
  EXPECT_TRUE(parsed.ok());
  return parsed.ok() ? std::move(parsed.value()) : JsonValue();
}

std::string keepass_import(const std::string& handle, const Bytes& file, std::string_view options) {
  return send(request("import.apply", with_session(handle, R"("format":"keepass-kdbx","sourceBase64":")" +
                                                               base64_encode(file) + R"(","password":"pw")" +
                                                               std::string(options) + R"(,"reveal":"userVisible")")));
}

JsonValue parsed_member(const std::string& reply, std::string_view name) {
  auto parsed = parse_json_value(member(reply, name));
  EXPECT_TRUE(parsed.ok()) << reply;
  return parsed.ok() ? std::move(parsed.value()) : JsonValue();
}

std::string text_or(const JsonValue& value, std::string_view name) {
  const JsonValue* m = value.find(name);
  return m != nullptr && m->is_string() ? std::string(m->as_string()->view()) : "<none>";
}

TEST(KeePassImportRequest, RevealedItemsAndFoldersMatchPykeepassReading) {
  ASSERT_TRUE(tolvane::test::tool_available("/usr/bin/python3"));
  const TempDir dir;
  const Bytes file = make_database(dir, R"({"attachments":false})");
  ASSERT_FALSE(file.empty());
  const JsonValue want = oracle(dir);
  const JsonArray& entries = *want.as_array();

  for (const std::string_view option : {R"(,"keepFolderStructure":true)", R"(,"keepFolderStructure":false)", ""}) {
    SCOPED_TRACE(option);
    const std::string handle = open_with("[]");
    const std::string reply = keepass_import(handle, file, option);
    ASSERT_EQ(member(reply, "changed"), "true") << reply;
    EXPECT_EQ(member(reply, "stats"), R"({"conflicts":0,"duplicates":0,"imported":)" + std::to_string(entries.size()) +
                                          R"(,"skipped":0,"totalRows":)" + std::to_string(entries.size()) + "}");
    const JsonValue ids = parsed_member(reply, "affectedItemIds");
    ASSERT_EQ(ids.as_array()->size(), entries.size());

    // Folder names by identifier, and each folder's parent.
    const std::string listed = send(request("organization.list", with_session(handle, "")));
    const JsonValue organization = parsed_member(listed, "organization");
    std::map<std::string, std::pair<std::string, std::string>> folders;
    for (const JsonValue& f : *organization.find("folders")->as_array()) {
      folders[text_or(f, "id")] = {text_or(f, "name"), text_or(f, "parentId")};
    }
    const bool keep = option.find("false") == std::string_view::npos;
    if (!keep) {
      EXPECT_EQ(folders.size(), 1U);
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const std::string id(ids.as_array()->at(i).as_string()->view());
      const std::string revealed =
          send(request("item.reveal", with_session(handle, R"("itemId":")" + id + R"(","reveal":"userVisible")")));
      const JsonValue item = parsed_member(revealed, "item");
      const JsonValue& entry = entries[i];
      SCOPED_TRACE(text_or(entry, "title"));
      EXPECT_EQ(text_or(item, "name"), text_or(entry, "title"));
      EXPECT_EQ(text_or(item, "username"), text_or(entry, "username"));
      EXPECT_EQ(text_or(item, "password"), text_or(entry, "password"));
      EXPECT_EQ(text_or(item, "notes"), text_or(entry, "notes"));
      std::vector<std::string> fields;
      for (const auto& [key, value] : *entry.find("fields")->as_object()) {
        const JsonArray& pair = *value.as_array();
        if (!pair[0].as_string()->empty()) {
          fields.push_back(std::string(key.view()) + "=" + std::string(pair[0].as_string()->view()));
        }
      }
      std::vector<std::string> got_fields;
      for (const JsonValue& f : *item.find("customFields")->as_array()) {
        got_fields.push_back(text_or(f, "label") + "=" + text_or(f, "value"));
      }
      EXPECT_EQ(got_fields, fields);
      const JsonValue* history = item.find("history");
      EXPECT_EQ(history == nullptr ? 0 : history->as_array()->size(), entry.find("history")->as_array()->size());
      // The folder chain up to the root import folder names the group path.
      std::vector<std::string> path;
      for (std::string folder = text_or(item, "folderId"); folders.count(folder) != 0;) {
        const auto& [name, parent] = folders[folder];
        if (parent == "<none>") break;
        path.insert(path.begin(), name);
        folder = parent;
      }
      std::vector<std::string> want_path;
      if (keep) {
        for (const JsonValue& n : *entry.find("path")->as_array()) want_path.emplace_back(n.as_string()->view());
      }
      EXPECT_EQ(path, want_path);
    }
  }
}

TEST(KeePassImportRequest, ImportedCodesAgreeWithOathtool) {
  ASSERT_TRUE(tolvane::test::tool_available("/usr/bin/oathtool"));
  const TempDir dir;
  const Bytes file = make_database(dir, R"({"attachments":false,"version":3})");
  ASSERT_FALSE(file.empty());
  const std::string handle = open_with("[]");
  const std::string reply = keepass_import(handle, file, "");
  ASSERT_EQ(member(reply, "changed"), "true") << reply;
  struct Case {
    std::string name, secret, algorithm;
    int digits, period;
  };
  const Case cases[] = {
      {"With issuer", "JBSWY3DPEHPK3PXP", "SHA1", 6, 30},
      {"Without issuer", "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ", "SHA256", 8, 60},
      {"Bare secret", "JBSWY3DPEHPK3PXP", "SHA1", 6, 30},
  };
  std::map<std::string, std::string> ids;
  const JsonValue affected = parsed_member(reply, "affectedItemIds");
  for (const JsonValue& id : *affected.as_array()) {
    const JsonValue item = parsed_member(
        send(request("item.reveal", with_session(handle, R"("itemId":")" + std::string(id.as_string()->view()) +
                                                             R"(","reveal":"userVisible")"))),
        "item");
    ids[text_or(item, "name")] = std::string(id.as_string()->view());
  }
  for (const Case& c : cases) {
    ASSERT_TRUE(ids.count(c.name)) << c.name;
    for (const std::uint64_t at : {std::uint64_t{59}, std::uint64_t{1'111'111'109}, std::uint64_t{2'000'000'000}}) {
      const std::string code =
          send(request("totp.generate", with_session(handle, R"("itemId":")" + ids[c.name] + R"(","atUnixSeconds":)" +
                                                                 std::to_string(at) + R"(,"reveal":"userVisible")")));
      const auto oath =
          tolvane::test::run_tool("/usr/bin/oathtool --totp=" + c.algorithm + " -d " + std::to_string(c.digits) +
                                  " -s " + std::to_string(c.period) + " -b -N @" + std::to_string(at) + " " + c.secret);
      ASSERT_TRUE(oath);
      EXPECT_EQ(member(code, "code"), "\"" + *oath + "\"") << c.name << " at " << at;
    }
  }
}

// The system's source, which at its first draw (made by the import's walk,
// outside the session lock) moves the session's revision on as another
// request's commit would.
class RevisionMovingRandom final : public RandomSource {
 public:
  explicit RevisionMovingRandom(std::string handle) : handle_(std::move(handle)) {}
  bool fill(std::span<std::uint8_t> out) noexcept override {
    if (!moved_) {
      moved_ = true;
      SessionTableGuard table = lock_session_table();
      if (VaultSession* session = table.find(handle_)) SessionAccess::set_revision(*session, session->revision() + 1);
    }
    return system_random_source().fill(out);
  }

 private:
  std::string handle_;
  bool moved_ = false;
};

TEST(KeePassImportRequest, AStaleSessionLeavesNothingOfTheDatabaseBehind) {
  const TempDir dir;
  const Bytes file = make_database(dir, R"({"attachments":false,"password":"probe-password-4711"})");
  ASSERT_FALSE(file.empty());
  const std::string handle = open_with("[]");
  const std::string sent =
      request("import.apply", with_session(handle, R"("format":"keepass-kdbx","sourceBase64":")" + base64_encode(file) +
                                                       R"(","password":"probe-password-4711","reveal":"userVisible")"));
  RevisionMovingRandom random(handle);
  RandomSourceHooks hooks(random);
  std::string reply;
  const tolvane::testing::ReleasedBytes released = tolvane::testing::released_during([&] {
    InstalledHooks installed(hooks);
    reply = send(sent);
  });
  EXPECT_EQ(reply, error_reply("stale_session", "The vault changed while importing; retry", "t-1"));
  EXPECT_FALSE(released.overflowed());
  for (const char* secret : {"probe-password-4711", "s3cret \xC3\xBC", "newer-password", "JBSWY3DPEHPK3PXP",
                             "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ", "line1\nline2"}) {
    EXPECT_FALSE(released.holds(std::string_view(secret))) << secret;
  }
  EXPECT_EQ(document_text(handle).find("Mail"), std::string::npos);
}

}  // namespace
}  // namespace tolvane::platform
