#pragma once
// What the KeePass import request tests share: databases written at test
// time by keepass_oracle.py (pykeepass), pykeepass's reading of a file as the
// oracle, import.apply of a file through the exported function, and the
// comparison of the items revealed and the folders listed afterwards with that
// reading.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crypto/outside_tool.hpp"
#include "keepass/kdbx_test_support.hpp"
#include "request_test_support.hpp"
#include "service_test_support.hpp"
#include "support/codec.hpp"
#include "support/json/json_reader.hpp"

namespace tolvane::platform::keepass_import_test {

using keepass::test::Bytes;
using keepass::test::shell_quote;
using keepass::test::TempDir;

inline std::string oracle_script() { return std::string(TOLVANE_SOURCE_DIR) + "/tests/import/keepass_oracle.py"; }

// Writes `name` in `dir` with the oracle's maker and `options` (JSON); empty
// on failure.
inline Bytes make_database(const TempDir& dir, const std::string& options, const std::string& name = "db.kdbx") {
  const auto out = dir.path() / name;
  if (!tolvane::test::run_tool("/usr/bin/python3 " + oracle_script() + " make " + shell_quote(out.string()) + " " +
                               shell_quote(options))) {
    return {};
  }
  return keepass::test::read_file(out);
}

// pykeepass's reading of `file` (password "-" for none), as the oracle prints it.
inline JsonValue oracle(const std::filesystem::path& file, const std::string& password = "pw",
                        const std::string& key_file = {}) {
  const auto text =
      tolvane::test::run_tool("/usr/bin/python3 " + oracle_script() + " dump " + shell_quote(file.string()) + " " +
                              shell_quote(password) + (key_file.empty() ? "" : " " + shell_quote(key_file)));
  auto parsed = parse_json_value(text.value_or("<no dump>"));
  EXPECT_TRUE(parsed.ok()) << "the oracle could not read " << file;
  return parsed.ok() ? std::move(parsed.value()) : JsonValue();
}

struct Credentials {
  std::optional<std::string> password;
  std::optional<Bytes> key_file;
};

// import.apply of `file` into the session `handle`; `options` are further
// payload members, each with its leading comma.
inline std::string keepass_import(const std::string& handle, const Bytes& file, std::string_view options = {},
                                  const Credentials& credentials = {"pw", std::nullopt}) {
  std::string members = R"("format":"keepass-kdbx","sourceBase64":")" + base64_encode(file) + "\"";
  if (credentials.password) members += R"(,"password":)" + request_test::json_literal(*credentials.password);
  if (credentials.key_file) members += R"(,"keyfileBase64":")" + base64_encode(*credentials.key_file) + "\"";
  members += std::string(options) + R"(,"reveal":"userVisible")";
  return request_test::send(request_test::request("import.apply", request_test::with_session(handle, members)));
}

inline JsonValue parsed_member(const std::string& reply, std::string_view name) {
  auto parsed = parse_json_value(service_test::member(reply, name));
  EXPECT_TRUE(parsed.ok()) << reply;
  return parsed.ok() ? std::move(parsed.value()) : JsonValue();
}

inline std::string text_or(const JsonValue& value, std::string_view name) {
  const JsonValue* m = value.find(name);
  return m != nullptr && m->is_string() ? std::string(m->as_string()->view()) : "<none>";
}

inline JsonValue revealed_item(const std::string& handle, std::string_view id) {
  return parsed_member(request_test::send(request_test::request(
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
  ASSERT_EQ(service_test::member(reply, "changed"), "true") << reply;
  EXPECT_EQ(service_test::member(reply, "stats"), R"({"conflicts":0,"duplicates":0,"imported":)" +
                                                      std::to_string(entries.size()) + R"(,"skipped":0,"totalRows":)" +
                                                      std::to_string(entries.size()) + "}");
  const JsonValue ids = parsed_member(reply, "affectedItemIds");
  ASSERT_EQ(ids.as_array()->size(), entries.size());

  // Folder names by identifier, and each folder's parent.
  const JsonValue organization =
      parsed_member(request_test::send(request_test::request("organization.list", request_test::with_session(handle))),
                    "organization");
  std::map<std::string, std::pair<std::string, std::string>> folders;
  for (const JsonValue& f : *organization.find("folders")->as_array()) {
    folders[text_or(f, "id")] = {text_or(f, "name"), text_or(f, "parentId")};
  }
  if (!keep_folders) {
    EXPECT_EQ(folders.size(), 1U);
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const JsonValue item = revealed_item(handle, ids.as_array()->at(i).as_string()->view());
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

}  // namespace tolvane::platform::keepass_import_test
