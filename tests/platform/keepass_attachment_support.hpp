#pragma once
// What the KeePass import request tests share: sessions over a real vault
// (attachment bytes are sealed under its keys), KeePass files written at test
// time by pykeepass (keepass_oracle.py), keepassxc-cli and File::KeePass,
// pykeepass's reading of a file, import.apply of a file, the items revealed
// and folders listed afterwards against pykeepass's reading, and the
// attachments an imported item and its history versions hold in the vault.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/vault/attachments.hpp"
#include "core/vault/vault_create.hpp"
#include "crypto/outside_tool.hpp"
#include "keepass/kdb/file_keepass.hpp"
#include "keepass/kdbx_test_support.hpp"
#include "request_test_support.hpp"
#include "service_test_support.hpp"
#include "support/codec.hpp"
#include "support/crypto/hash.hpp"
#include "support/json/json_reader.hpp"

namespace tolvane::platform::keepass_attachment_test {

using keepass::test::Bytes;
using keepass::test::shell_quote;
using keepass::test::TempDir;

constexpr std::string_view kStamps = R"("createdAt":"2026-01-02T03:04:05.000Z","updatedAt":"2026-01-02T03:04:05.000Z")";

// A vault holding one item "i1" (password "pw"), made once at the cheapest
// Argon2 cost.
inline const std::string& vault_text() {
  static const std::string text = [] {
    const std::string document = R"({"version":1,"id":"doc-1",)" + std::string(kStamps) +
                                 R"(,"items":[{"id":"i1","name":"one",)" + std::string(kStamps) +
                                 R"(}],"folders":[],"settings":{}})";
    return request_test::cheap_vault_text(document, "pw");
  }();
  return text;
}

// A session over vault_text().
inline std::string unlock() { return request_test::unlock_handle(vault_text()); }

// A database written by keepass_oracle.py with `options` (JSON) to `dir`/db.kdbx;
// empty on failure.
inline Bytes pykeepass_database(const TempDir& dir, const std::string& options) {
  const auto out = dir.path() / "db.kdbx";
  const std::string oracle = std::string(TOLVANE_SOURCE_DIR) + "/tests/import/keepass_oracle.py";
  if (!tolvane::test::run_tool("/usr/bin/python3 " + oracle + " make " + shell_quote(out.string()) + " " +
                               shell_quote(options))) {
    return {};
  }
  return keepass::test::read_file(out);
}

// A KDBX 3.1 database written by keepassxc-cli to `dir`/db.kdbx (password
// "pw"): an entry given a 0-byte attachment, then a text one, each import
// keeping the entry as it was before in a history version.
inline Bytes keepassxc_database(const TempDir& dir) {
  if (!keepass::test::run_keepassxc_cli(dir,
                                        ": > empty && printf 'lines of a note\\n' > note && "
                                        "printf 'pw\\npw\\n' | keepassxc-cli db-create -q -p -t 100 db.kdbx && "
                                        "echo pw | keepassxc-cli add -q -u user db.kdbx E && "
                                        "echo pw | keepassxc-cli attachment-import -q db.kdbx E empty.bin empty && "
                                        "echo pw | keepassxc-cli attachment-import -q db.kdbx E note.txt note")) {
    return {};
  }
  return keepass::test::read_file(dir.path() / "db.kdbx");
}

// A KDBX 3 database written by File::KeePass to `dir`/db.kdbx (password
// "pw"): one entry with a 0-byte and a 3-byte attachment.
inline Bytes file_keepass_database(const TempDir& dir) {
  const keepass::test::FkGroup group{
      "General", {}, {keepass::test::FkEntry{"E", "u", "p", "", "", {{"empty.bin", ""}, {"one.bin", "xyz"}}}}};
  if (!keepass::test::write_with_file_keepass(dir.path(), {group}, "pw", std::nullopt, {"db.kdb", "db.kdbx"})) {
    return {};
  }
  return keepass::test::read_file(dir.path() / "db.kdbx");
}

// pykeepass's reading of `dir`/db.kdbx (keepass_oracle.py dump).
inline JsonValue oracle(const TempDir& dir, const std::string& password = "pw", const std::string& key_file = {}) {
  const std::string oracle = std::string(TOLVANE_SOURCE_DIR) + "/tests/import/keepass_oracle.py";
  const auto text =
      tolvane::test::run_tool("/usr/bin/python3 " + oracle + " dump " + shell_quote((dir.path() / "db.kdbx").string()) +
                              " " + shell_quote(password) + (key_file.empty() ? "" : " " + shell_quote(key_file)));
  auto parsed = parse_json_value(text.value_or("<no dump>"));
  EXPECT_TRUE(parsed.ok()) << "the oracle could not read the database";
  return parsed.ok() ? std::move(parsed.value()) : JsonValue();
}

// The import.apply request of `file` into `handle`; `options` are further
// members, each with its leading comma; no password member without `password`.
inline std::string import_request(const std::string& handle, const Bytes& file, std::string_view options = {},
                                  std::optional<std::string_view> password = "pw", const Bytes* key_file = nullptr) {
  std::string members = R"("format":"keepass-kdbx","sourceBase64":")" + base64_encode(file) + "\"";
  if (password) members += R"(,"password":)" + request_test::json_literal(*password);
  if (key_file != nullptr) members += R"(,"keyfileBase64":")" + base64_encode(*key_file) + "\"";
  return request_test::request("import.apply", request_test::with_session(handle, members + std::string(options) +
                                                                                      R"(,"reveal":"userVisible")"));
}

inline JsonValue result_member(const std::string& reply, std::string_view name) {
  auto parsed = parse_json_value(service_test::member(reply, name));
  EXPECT_TRUE(parsed.ok()) << reply.substr(0, 300);
  return parsed.ok() ? std::move(parsed.value()) : JsonValue();
}

inline std::string text_or(const JsonValue& value, std::string_view name) {
  const JsonValue* m = value.find(name);
  return m != nullptr && m->is_string() ? std::string(m->as_string()->view()) : "<none>";
}

inline std::string sha256_hex(ByteSpan bytes) { return hex_encode(crypto::sha256(bytes)); }

// The identifiers of the items an import added, in the order added.
inline std::vector<std::string> imported_ids(const std::string& reply) {
  std::vector<std::string> ids;
  const JsonValue affected = result_member(reply, "affectedItemIds");
  if (const JsonArray* list = affected.as_array()) {
    for (const JsonValue& id : *list) ids.emplace_back(id.as_string()->view());
  }
  return ids;
}

inline JsonValue revealed_item(const std::string& handle, std::string_view id) {
  return result_member(request_test::send(request_test::request(
                           "item.reveal", request_test::with_session(handle, R"("itemId":")" + std::string(id) +
                                                                                 R"(","reveal":"userVisible")"))),
                       "item");
}

// One version of an oracle entry against the item the import made of it: the
// texts, and the non-empty fields in key order.
inline void expect_version_matches(const JsonValue& entry, const JsonValue& item) {
  SCOPED_TRACE(text_or(entry, "title"));
  EXPECT_EQ(text_or(item, "name"), text_or(entry, "title"));
  EXPECT_EQ(text_or(item, "username"), text_or(entry, "username"));
  EXPECT_EQ(text_or(item, "password"), text_or(entry, "password"));
  EXPECT_EQ(text_or(item, "url"), text_or(entry, "url"));
  EXPECT_EQ(text_or(item, "notes"), text_or(entry, "notes"));
  EXPECT_EQ(text_or(item, "expiresAt"), text_or(entry, "expires"));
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
}

// The successful import `reply` into `handle` against the oracle's reading
// `want`: the counters, every item revealed with its history versions in
// stored order, and the folder chain of each item up to the root import
// folder (empty when the folders were not kept).
inline void expect_import_matches(const std::string& handle, const std::string& reply, const JsonValue& want,
                                  bool keep_folders) {
  const JsonArray& entries = *want.as_array();
  ASSERT_EQ(service_test::member(reply, "changed"), "true") << reply.substr(0, 300);
  EXPECT_EQ(service_test::member(reply, "stats"), R"({"conflicts":0,"duplicates":0,"imported":)" +
                                                      std::to_string(entries.size()) + R"(,"skipped":0,"totalRows":)" +
                                                      std::to_string(entries.size()) + "}");
  const std::vector<std::string> ids = imported_ids(reply);
  ASSERT_EQ(ids.size(), entries.size());

  // Folder names by identifier, and each folder's parent.
  const JsonValue organization =
      result_member(request_test::send(request_test::request("organization.list", request_test::with_session(handle))),
                    "organization");
  std::map<std::string, std::pair<std::string, std::string>> folders;
  for (const JsonValue& f : *organization.find("folders")->as_array()) {
    folders[text_or(f, "id")] = {text_or(f, "name"), text_or(f, "parentId")};
  }
  if (!keep_folders) {
    EXPECT_EQ(folders.size(), 1U);
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const JsonValue item = revealed_item(handle, ids[i]);
    const JsonValue& entry = entries[i];
    expect_version_matches(entry, item);
    const JsonArray& versions = *entry.find("history")->as_array();
    const JsonValue* history = item.find("history");
    ASSERT_EQ(history == nullptr ? 0 : history->as_array()->size(), versions.size()) << text_or(entry, "title");
    for (std::size_t v = 0; v < versions.size(); ++v) {
      expect_version_matches(versions[v], *history->as_array()->at(v).find("item"));
    }
    std::vector<std::string> path;
    for (std::string folder = text_or(item, "folderId"); folders.count(folder) != 0;) {
      const auto& [name, parent] = folders[folder];
      if (parent == "<none>") break;
      path.insert(path.begin(), name);
      folder = parent;
    }
    std::vector<std::string> want_path;
    if (keep_folders) {
      for (const JsonValue& n : *entry.find("path")->as_array()) want_path.emplace_back(n.as_string()->view());
    }
    EXPECT_EQ(path, want_path) << text_or(entry, "title");
  }
}

// attachment.read of an attachment of the item: its bytes, or nothing when
// the request was refused.
inline std::optional<SecureBytes> read_attachment(const std::string& handle, std::string_view item,
                                                  std::string_view attachment) {
  const std::string reply = request_test::send(request_test::request(
      "attachment.read",
      request_test::with_session(handle, R"("itemId":")" + std::string(item) + R"(","attachmentId":")" +
                                             std::string(attachment) + R"(","reveal":"userVisible")")));
  const JsonValue bytes = result_member(reply, "bytesBase64");
  if (!bytes.is_string()) return std::nullopt;
  return base64_decode(bytes.as_string()->view());
}

// The bytes the session's vault file holds for `attachment`, opened under
// the session's keys (attachment.read reaches a live item's own attachments
// only, not those of its history versions).
inline std::optional<SecureBytes> stored_bytes(const std::string& handle, std::string_view attachment) {
  SessionTableGuard table = lock_session_table();
  const VaultSession* session = table.find(handle);
  if (session == nullptr) return std::nullopt;
  const core::UnlockedVaultV3& vault = session->unlocked();
  for (const core::AttachmentV3& a : vault.file.attachments) {
    if (a.attachment_id.view() != attachment) continue;
    auto bytes = core::open_attachment(vault.root_key, vault.vault_id.view(), vault.file.records, a);
    if (bytes) return std::move(*bytes);
  }
  return std::nullopt;
}

// The escaped length of the session's vault file, as the reopening bound
// measures it.
inline std::size_t file_size(const std::string& handle) {
  SessionTableGuard table = lock_session_table();
  const VaultSession* session = table.find(handle);
  return session == nullptr ? 0 : core::embedded_vault_file_v3_size(session->unlocked().file);
}

inline std::string snapshot(const std::string& handle) {
  SessionTableGuard table = lock_session_table();
  const VaultSession* session = table.find(handle);
  return session == nullptr ? std::string("<gone>") : request_test::session_snapshot(*session);
}

}  // namespace tolvane::platform::keepass_attachment_test
