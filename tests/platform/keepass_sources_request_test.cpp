// import.apply through the exported function of KeePass files from further
// writers, made at test time: keepassxc-cli databases after edit and rm and
// with key files (against pykeepass's reading of each), a version-1 file from
// File::KeePass, and times at the ends of the range KeePass can write.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/outside_tool.hpp"
#include "keepass_attachment_support.hpp"
#include "request_test_support.hpp"
#include "service_test_support.hpp"

namespace tolvane::platform {
namespace {

using namespace request_test;
using namespace service_test;
using namespace keepass_attachment_test;

constexpr std::string_view kNotKdbx = "The source is not a valid KeePass KDBX database";

// A password and a key file, each given or not.
struct Credentials {
  std::optional<std::string> password;
  std::optional<Bytes> key_file;
};

std::string import_with(const std::string& handle, const Bytes& file, const Credentials& c) {
  return send(import_request(handle, file, "", c.password ? std::optional<std::string_view>(*c.password) : std::nullopt,
                             c.key_file ? &*c.key_file : nullptr));
}

class KeePassSourcesRequest : public EmptyTableTest {
 protected:
  void SetUp() override {
    EmptyTableTest::SetUp();
    ASSERT_TRUE(tolvane::test::tool_available("/usr/bin/python3"));
    ASSERT_TRUE(tolvane::test::tool_available("/usr/bin/keepassxc-cli"));
  }
  TempDir dir_;
};

// An entry edited (title, password and address changed) keeps its earlier
// version as history; a removed entry goes to the enabled recycle bin, which
// the import passes over. (keepassxc-cli writes the file as KDBX 4.1 after rm,
// for the removed entry's previous parent group; KDBX 3.1 before.)
TEST_F(KeePassSourcesRequest, KeePassXcCliEditAndRemove) {
  ASSERT_TRUE(keepass::test::run_keepassxc_cli(
      dir_,
      "printf 'pw\\npw\\n' | keepassxc-cli db-create -q -p -t 100 db.kdbx\n"
      "echo pw | keepassxc-cli mkdir -q db.kdbx Work\n"
      "printf 'pw\\nfirst-secret\\n' | keepassxc-cli add -q -u alice --url https://a.example -p "
      "db.kdbx Mail\n"
      "printf 'pw\\nbank-secret\\n' | keepassxc-cli add -q -u bob -p db.kdbx Work/Bank\n"
      "printf 'pw\\ngone-secret\\n' | keepassxc-cli add -q -u carol -p db.kdbx Gone\n"
      "printf 'pw\\nsecond-secret\\n' | keepassxc-cli edit -q -t 'Mail 2' --url https://b.example -p "
      "db.kdbx Mail\n"
      "echo pw | keepassxc-cli rm -q db.kdbx Gone\n"));
  const Bytes file = keepass::test::read_file(dir_.path() / "db.kdbx");
  const JsonValue want = oracle(dir_);
  ASSERT_EQ(want.as_array()->size(), 2U) << "the oracle should pass over the recycle bin";

  const std::string handle = open_with("[]");
  const std::string reply = send(import_request(handle, file));
  expect_import_matches(handle, reply, want, true);
  const std::vector<std::string> ids = imported_ids(reply);
  ASSERT_FALSE(ids.empty());
  const JsonValue mail = revealed_item(handle, ids[0]);
  EXPECT_EQ(text_or(mail, "name"), "Mail 2");
  ASSERT_NE(mail.find("history"), nullptr);
  const JsonArray& history = *mail.find("history")->as_array();
  ASSERT_EQ(history.size(), 1U);
  ASSERT_NE(history[0].find("item"), nullptr);
  const JsonValue& earlier = *history[0].find("item");
  EXPECT_EQ(text_or(earlier, "name"), "Mail");
  EXPECT_EQ(text_or(earlier, "password"), "first-secret");
  EXPECT_EQ(text_or(earlier, "url"), "https://a.example");
  EXPECT_EQ(text_or(history[0], "capturedAt"), text_or(earlier, "updatedAt"));
  EXPECT_EQ(document_text(handle).find("gone-secret"), std::string::npos);
}

// Databases made with --set-key-file, without and with a password: each opens
// with exactly its own credentials, and every other combination answers as a
// wrong or missing credential, with the session as it was.
TEST_F(KeePassSourcesRequest, KeePassXcCliKeyFiles) {
  const TempDir key_only_dir;
  const TempDir both_dir;
  ASSERT_TRUE(keepass::test::run_keepassxc_cli(
      key_only_dir,
      "keepassxc-cli db-create -q --set-key-file k.keyx -t 100 db.kdbx </dev/null\n"
      "printf 'solo-secret\\n' | keepassxc-cli add -q --no-password -k k.keyx -u kim -p db.kdbx Solo\n"));
  ASSERT_TRUE(keepass::test::run_keepassxc_cli(
      both_dir,
      "printf 'pw\\npw\\n' | keepassxc-cli db-create -q -p --set-key-file k.keyx -t 100 db.kdbx\n"
      "printf 'pw\\npair-secret\\n' | keepassxc-cli add -q -k k.keyx -u lee -p db.kdbx Pair\n"));
  const Bytes key_only = keepass::test::read_file(key_only_dir.path() / "db.kdbx");
  const Bytes both = keepass::test::read_file(both_dir.path() / "db.kdbx");
  const Bytes key_only_key = keepass::test::read_file(key_only_dir.path() / "k.keyx");
  const Bytes both_key = keepass::test::read_file(both_dir.path() / "k.keyx");
  ASSERT_FALSE(key_only_key.empty());
  ASSERT_FALSE(both_key.empty());

  const std::string keyfile_missing = "missing_import_keyfile: Decryption failed; a KeePass key file might be required";
  const std::string wrong = "wrong_import_credentials: The KeePass password or key file is incorrect";
  struct Case {
    std::string name;
    const Bytes& file;
    Credentials credentials;
    std::string want;
  };
  const Case cases[] = {
      {"key file alone", key_only, {std::nullopt, key_only_key}, "ok"},
      {"nothing", key_only, {}, "missing_import_credentials: A KeePass password or key file is required"},
      {"a password alone", key_only, {"pw", std::nullopt}, keyfile_missing},
      {"its key file and a password", key_only, {"pw", key_only_key}, wrong},
      {"another key file", key_only, {std::nullopt, both_key}, wrong},
      {"password and key file", both, {"pw", both_key}, "ok"},
      {"the password alone", both, {"pw", std::nullopt}, keyfile_missing},
      {"the key file alone", both, {std::nullopt, both_key}, wrong},
      {"a wrong password with the key file", both, {"nope", both_key}, wrong},
      {"the password with another key file", both, {"pw", key_only_key}, wrong},
  };
  const JsonValue want_key_only = oracle(key_only_dir, "-", (key_only_dir.path() / "k.keyx").string());
  const JsonValue want_both = oracle(both_dir, "pw", (both_dir.path() / "k.keyx").string());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string handle = open_with("[]");
    const std::string before = session_state(handle);
    const std::string reply = import_with(handle, c.file, c.credentials);
    if (c.want == "ok") {
      expect_import_matches(handle, reply, &c.file == &both ? want_both : want_key_only, true);
      continue;
    }
    const auto colon = c.want.find(": ");
    EXPECT_EQ(reply, error_reply(c.want.substr(0, colon), c.want.substr(colon + 2), "t-1"));
    EXPECT_EQ(session_state(handle), before);
  }
}

// A version-1 file stops at the probe: even the right password does not open
// it, and nothing of the session changes.
TEST_F(KeePassSourcesRequest, FileKeePassVersionOneStopsAtTheProbe) {
  ASSERT_TRUE(keepass::test::file_keepass_available()) << "File::KeePass not installed";
  const keepass::test::FkGroup group{
      "General", {}, {keepass::test::FkEntry{"Mail", "alice", "kdb-secret", "", "", {}}}};
  ASSERT_TRUE(keepass::test::write_with_file_keepass(dir_.path(), {group}, "pw", std::nullopt, {"db.kdb"}));
  const Bytes file = keepass::test::read_file(dir_.path() / "db.kdb");
  ASSERT_GE(file.size(), 12U);
  const Credentials credentials[] = {{"pw", std::nullopt}, {"nope", std::nullopt}, {}, {std::nullopt, Bytes(32, 7)}};
  for (const Credentials& c : credentials) {
    SCOPED_TRACE(c.password.value_or("<no password>"));
    const std::string handle = open_with("[]");
    const std::string before = session_state(handle);
    EXPECT_EQ(import_with(handle, file, c),
              error_reply("unsupported_import_version", "Only KDBX 3 and KDBX 4 databases are supported", "t-1"));
    EXPECT_EQ(session_state(handle), before);
  }
}

// Seconds after 0001-01-01T00:00:00 of 9999-12-31T23:59:59, the last time a
// KeePass file can hold.
constexpr std::int64_t kLastKeePassSecond = 315'537'897'599;

// Times at both ends of the range come through as written, and survive a
// save and an unlock of the saved vault; one second beyond either end is a
// damaged file.
TEST_F(KeePassSourcesRequest, TimesAtTheEndsOfTheRange) {
  const std::string ends = R"({"CreationTime":0,"LastModificationTime":)" + std::to_string(kLastKeePassSecond) +
                           R"(,"LastAccessTime":0,"ExpiryTime":)" + std::to_string(kLastKeePassSecond) + "}";
  const Bytes file = pykeepass_database(dir_, R"({"attachments":false,"times":)" + ends + "}");
  ASSERT_FALSE(file.empty());
  const JsonValue want = oracle(dir_);
  const std::string handle = unlock();
  const std::string reply = send(import_request(handle, file));
  expect_import_matches(handle, reply, want, true);
  std::string edge_id;
  for (const std::string& id : imported_ids(reply)) {
    if (text_or(revealed_item(handle, id), "name") == "Edge times") edge_id = id;
  }
  ASSERT_FALSE(edge_id.empty());
  const auto expect_edge_times = [&](const std::string& session) {
    const JsonValue edge = revealed_item(session, edge_id);
    EXPECT_EQ(text_or(edge, "createdAt"), "0001-01-01T00:00:00.000Z");
    EXPECT_EQ(text_or(edge, "updatedAt"), "9999-12-31T23:59:59.000Z");
    EXPECT_EQ(text_or(edge, "lastUsedAt"), "0001-01-01T00:00:00.000Z");
    EXPECT_EQ(text_or(edge, "expiresAt"), "9999-12-31T23:59:59.000Z");
  };
  expect_edge_times(handle);
  expect_edge_times(unlock_handle(saved_text(handle)));

  struct Beyond {
    std::string element;
    std::int64_t seconds;
  };
  const Beyond beyond[] = {{"LastModificationTime", kLastKeePassSecond + 1}, {"CreationTime", -1}};
  for (const Beyond& b : beyond) {
    SCOPED_TRACE(b.element);
    const Bytes outside = pykeepass_database(
        dir_, R"({"attachments":false,"times":{")" + b.element + R"(":)" + std::to_string(b.seconds) + "}}");
    ASSERT_FALSE(outside.empty());
    const std::string target = open_with("[]");
    const std::string before = session_state(target);
    EXPECT_EQ(send(import_request(target, outside)), error_reply("corrupt_import", kNotKdbx, "t-1"));
    EXPECT_EQ(session_state(target), before);
  }
}

}  // namespace
}  // namespace tolvane::platform
