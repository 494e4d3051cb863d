// import.apply of KeePass databases with attachments, through the exported
// function: every attachment of every entry version, as pykeepass reads it,
// against what the vault holds afterwards (attachment.read for an item's own,
// the sealed bytes for its history versions'), for a file of each writer,
// each with a 0-byte attachment, and with keepFolderStructure true, false and
// absent; and released memory free of attachment names and bytes, the
// password and the key file after a success, a refusal at the reopening
// bound and a session that changed meanwhile; nothing sealed at the
// revision limit; only the attachments' owners sealed by the import, the
// rest by the next save (once) or a sync.resolve.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "keepass_attachment_support.hpp"
#include "platform/request_hooks.hpp"
#include "probe/released_memory.hpp"

namespace tolvane::platform {
namespace {

using namespace request_test;
using namespace keepass_attachment_test;

const std::string kEmptySha256 = sha256_hex({});

// One version's attachments in the vault against the oracle's list of
// [name, SHA-256] pairs: names and sizes in order, and the bytes, read by
// `read`. Each identifier is new (`seen`).
void expect_attachments(const JsonValue* listed, const JsonValue& want, std::set<std::string>& seen,
                        const std::function<std::optional<SecureBytes>(std::string_view)>& read) {
  const JsonArray& expected = *want.find("attachments")->as_array();
  const std::size_t count = listed == nullptr ? 0 : listed->as_array()->size();
  ASSERT_EQ(count, expected.size());
  for (std::size_t i = 0; i < count; ++i) {
    const JsonValue& metadata = listed->as_array()->at(i);
    const JsonArray& pair = *expected[i].as_array();
    const std::string id = text_or(metadata, "id");
    SCOPED_TRACE(text_or(metadata, "name"));
    EXPECT_EQ(text_or(metadata, "name"), std::string(pair[0].as_string()->view()));
    EXPECT_EQ(text_or(metadata, "mimeType"), "application/octet-stream");
    EXPECT_TRUE(seen.insert(id).second) << "identifier given twice";
    const std::optional<SecureBytes> bytes = read(id);
    ASSERT_TRUE(bytes.has_value()) << "no bytes for " << id;
    EXPECT_EQ(sha256_hex(*bytes), std::string(pair[1].as_string()->view()));
    EXPECT_EQ(*metadata.find("size"), JsonValue(std::uint64_t{bytes->size()}));
  }
}

// The import of `file` into a new session against the oracle's reading
// `want`, with each folder option.
void expect_import_matches_oracle(const Bytes& file, const JsonValue& want) {
  const JsonArray& entries = *want.as_array();
  std::size_t empty_seen = 0;
  for (const std::string_view option : {R"(,"keepFolderStructure":true)", R"(,"keepFolderStructure":false)", ""}) {
    SCOPED_TRACE(option);
    const std::string handle = unlock();
    const std::string reply = send(import_request(handle, file, option));
    ASSERT_EQ(service_test::member(reply, "changed"), "true") << reply.substr(0, 300);
    const std::vector<std::string> ids = imported_ids(reply);
    ASSERT_EQ(ids.size(), entries.size());
    std::set<std::string> seen;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      SCOPED_TRACE(text_or(entries[i], "title"));
      const JsonValue item = revealed_item(handle, ids[i]);
      expect_attachments(item.find("attachments"), entries[i], seen,
                         [&](std::string_view id) { return read_attachment(handle, ids[i], id); });
      const JsonArray& versions = *entries[i].find("history")->as_array();
      const JsonValue* history = item.find("history");
      ASSERT_EQ(history == nullptr ? 0 : history->as_array()->size(), versions.size());
      for (std::size_t v = 0; v < versions.size(); ++v) {
        SCOPED_TRACE("history version " + std::to_string(v));
        expect_attachments(history->as_array()->at(v).find("item")->find("attachments"), versions[v], seen,
                           [&](std::string_view id) { return stored_bytes(handle, id); });
      }
    }
    for (const JsonValue& entry : entries) {
      for (const JsonValue& a : *entry.find("attachments")->as_array()) {
        empty_seen += a.as_array()->at(1).as_string()->view() == kEmptySha256;
      }
    }
  }
  EXPECT_GT(empty_seen, 0u) << "the file holds no 0-byte attachment";
}

using KeePassAttachmentImport = EmptyTableTest;

TEST_F(KeePassAttachmentImport, EveryVersionsBytesMatchPykeepassReadingOfEachWriter) {
  struct Writer {
    const char* name;
    std::function<Bytes(const TempDir&)> write;
  };
  const Writer writers[] = {
      // History versions holding a shared attachment, and a 0-byte one.
      {"pykeepass KDBX 4", [](const TempDir& dir) { return pykeepass_database(dir, "{}"); }},
      {"pykeepass KDBX 3", [](const TempDir& dir) { return pykeepass_database(dir, R"({"version":3})"); }},
      {"keepassxc-cli KDBX 3.1", keepassxc_database},
      {"File::KeePass KDBX 3", file_keepass_database},
  };
  ASSERT_TRUE(tolvane::test::tool_available("/usr/bin/keepassxc-cli")) << "keepassxc-cli not installed";
  ASSERT_TRUE(keepass::test::file_keepass_available()) << "File::KeePass not installed";
  for (const Writer& writer : writers) {
    SCOPED_TRACE(writer.name);
    const TempDir dir;
    const Bytes file = writer.write(dir);
    ASSERT_FALSE(file.empty()) << "the writer failed";
    const JsonValue want = oracle(dir);
    ASSERT_TRUE(want.is_array());
    expect_import_matches_oracle(file, want);
  }
}

// Whether an oracle entry or one of its history versions holds an attachment.
bool holds_attachments(const JsonValue& entry) {
  if (!entry.find("attachments")->as_array()->empty()) return true;
  for (const JsonValue& version : *entry.find("history")->as_array()) {
    if (!version.find("attachments")->as_array()->empty()) return true;
  }
  return false;
}

// Every item the import made, revealed in `reopened` as in `handle`, and each
// own attachment's bytes the same.
void expect_same_items(const std::string& handle, const std::string& reopened, const std::vector<std::string>& ids) {
  for (const std::string& id : ids) {
    const JsonValue item = revealed_item(handle, id);
    EXPECT_EQ(revealed_item(reopened, id), item) << id;
    if (const JsonValue* listed = item.find("attachments")) {
      for (const JsonValue& a : *listed->as_array()) {
        const std::optional<SecureBytes> bytes = read_attachment(reopened, id, text_or(a, "id"));
        ASSERT_TRUE(bytes.has_value()) << id;
        EXPECT_TRUE(*bytes == *read_attachment(handle, id, text_or(a, "id"))) << id;
      }
    }
  }
}

// The import seals the records its attachments name (their owners', and the
// metadata); its other items and its folders wait for the next save, which
// seals each of them once and nothing the import sealed. The saved text, and
// the generation a sync.resolve builds before any save, hold everything.
TEST_F(KeePassAttachmentImport, OnlyTheOwnersAreSealedAndTheSaveSealsTheRestOnce) {
  const TempDir dir;
  const Bytes file = pykeepass_database(dir, "{}");
  ASSERT_FALSE(file.empty());
  const JsonValue want = oracle(dir);
  const JsonArray& entries = *want.as_array();
  const auto owners = static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(), holds_attachments));
  ASSERT_GT(owners, 0u);
  ASSERT_LT(owners, entries.size()) << "every entry holds an attachment";

  const std::string handle = unlock();
  saved_text(handle);
  const auto before = record_revisions(handle);
  const std::string reply = send(import_request(handle, file));
  ASSERT_EQ(service_test::member(reply, "changed"), "true") << reply.substr(0, 300);
  const std::vector<std::string> ids = imported_ids(reply);
  const std::size_t folders = result_member(reply, "addedFolderIds").as_array()->size();
  const auto imported = record_revisions(handle);
  EXPECT_EQ(imported.size(), before.size() + owners);
  EXPECT_EQ(sealed_between(before, imported).size(), owners + 1);

  const std::string saved = saved_text(handle);
  const auto after_save = record_revisions(handle);
  EXPECT_EQ(after_save.size(), imported.size() + entries.size() - owners + folders);
  EXPECT_EQ(sealed_between(imported, after_save).size(), entries.size() - owners + folders);
  for (const auto& [record, revision] : imported) EXPECT_EQ(after_save.at(record), revision);
  expect_same_items(handle, unlock_handle(saved), ids);

  const std::string other = unlock();
  const std::string base = saved_text(other);
  const std::string other_reply = send(import_request(other, file));
  ASSERT_EQ(service_test::member(other_reply, "changed"), "true") << other_reply.substr(0, 300);
  const JsonValue merged = result_of(send(request(
      "sync.resolve", with_session(other, R"("encryptedRemote":)" + json_literal(base) + R"(,"resolution":{})"))));
  expect_same_items(other, unlock_handle(text_member(merged, "encryptedVault")), imported_ids(other_reply));
}

// The file changes before the commit: at the largest revision the import is
// refused before anything is sealed.
TEST_F(KeePassAttachmentImport, AtTheRevisionLimitNothingIsSealed) {
  const TempDir dir;
  const Bytes file = pykeepass_database(dir, "{}");
  ASSERT_FALSE(file.empty());
  const std::string handle = unlock();
  {
    SessionTableGuard table = lock_session_table();
    SessionAccess::set_revision(*table.find(handle), ~std::uint64_t{0});
  }
  const std::string before = snapshot(handle);
  EXPECT_EQ(send(import_request(handle, file)),
            error_reply("revision_limit", "The vault revision limit was reached", "t-1"));
  EXPECT_EQ(snapshot(handle), before);
}

// The secrets of the probe's database, each distinctive enough that released
// memory holds it only if it leaked.
constexpr std::string_view kProbePassword = "probe-password-4711";
constexpr std::string_view kProbeKeyFile = "tolvane probe key file: tidal orchard 5821 of the lantern";
const std::vector<std::string_view> kProbeSecrets = {
    kProbePassword, kProbeKeyFile,
    // keepass_oracle.py's attachment names and bytes, and kdbx_maker.py's.
    "bytes every version holds", "kept.txt", "empty.bin", "shared attachment bytes", "shared.txt", "copy.txt",
    "random.bin"};

// Moves the session's revision on as another request's commit would, while
// the import runs without the lock.
class RevisionMovingMerge final : public RequestHooks {
 public:
  explicit RevisionMovingMerge(std::string handle) : handle_(std::move(handle)) {}
  void merging_unlocked() noexcept override {
    SessionTableGuard table = lock_session_table();
    if (VaultSession* session = table.find(handle_)) SessionAccess::set_revision(*session, session->revision() + 1);
  }

 private:
  std::string handle_;
};

TEST_F(KeePassAttachmentImport, ReleasedMemoryHoldsNoNameByteOrCredential) {
  const TempDir dir;
  const auto key_path = dir.path() / "probe.key";
  keepass::test::write_file(key_path, Bytes(kProbeKeyFile.begin(), kProbeKeyFile.end()));
  const Bytes key_file = keepass::test::read_file(key_path);
  const Bytes file = pykeepass_database(
      dir, R"({"password":")" + std::string(kProbePassword) + R"(","keyfile":")" + key_path.string() + "\"}");
  ASSERT_FALSE(file.empty());

  enum class Outcome { imported, bound_refusal, stale_session };
  for (const Outcome outcome : {Outcome::imported, Outcome::bound_refusal, Outcome::stale_session}) {
    SCOPED_TRACE(static_cast<int>(outcome));
    lock_session_table().close_all();
    const std::string handle = unlock();
    const std::string sent = import_request(handle, file, "", kProbePassword, &key_file);
    // Room for the vault as it is, not for the import's items and bytes.
    ReopeningBoundHooks bound(outcome == Outcome::bound_refusal ? ReopeningBound{file_size(handle) + 2'000}
                                                                : kLibraryReopeningBound);
    RevisionMovingMerge moving(handle);
    std::string reply;
    const tolvane::testing::ReleasedBytes released = tolvane::testing::released_during([&] {
      std::optional<InstalledHooks> installed;
      if (outcome == Outcome::stale_session) installed.emplace(moving);
      reply = send(sent);
    });
    switch (outcome) {
      case Outcome::imported: EXPECT_EQ(service_test::member(reply, "changed"), "true") << reply; break;
      case Outcome::bound_refusal:
        EXPECT_EQ(reply, error_reply("invalid_input", "The request contains invalid data", "t-1"));
        break;
      case Outcome::stale_session:
        EXPECT_EQ(reply, error_reply("stale_session", "The vault changed while importing; retry", "t-1"));
        break;
    }
    EXPECT_FALSE(released.overflowed());
    for (const std::string_view secret : kProbeSecrets) EXPECT_FALSE(released.holds(secret)) << secret;
  }
}

}  // namespace
}  // namespace tolvane::platform
