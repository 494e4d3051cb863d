#pragma once
// Version-1 databases written by Debian's File::KeePass (libfile-keepass-perl)
// through file_keepass.pl, with File::KeePass's own reading of them as the
// expected tree, and the same tree rendered from a database opened here.

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "crypto/outside_tool.hpp"
#include "keepass/db/database.hpp"
#include "keepass/kdbx_test_support.hpp"
#include "support/codec.hpp"

namespace tolvane::keepass::test {

struct FkEntry {
  std::string title, username, password, url, comment;
  std::vector<std::pair<std::string, std::string>> binary;  // name, data
};

struct FkGroup {
  std::string title;
  std::vector<FkGroup> groups;
  std::vector<FkEntry> entries;
};

inline std::string describe(const FkGroup& g) {
  std::string out = "{\"title\":\"" + hex_text(g.title) + "\",\"groups\":[";
  for (std::size_t i = 0; i < g.groups.size(); ++i) out += (i ? "," : "") + describe(g.groups[i]);
  out += "],\"entries\":[";
  for (std::size_t i = 0; i < g.entries.size(); ++i) {
    const FkEntry& e = g.entries[i];
    out += std::string(i ? "," : "") + "{\"title\":\"" + hex_text(e.title) + "\",\"username\":\"" +
           hex_text(e.username) + "\",\"password\":\"" + hex_text(e.password) + "\",\"url\":\"" + hex_text(e.url) +
           "\",\"comment\":\"" + hex_text(e.comment) + "\",\"binary\":{";
    for (std::size_t b = 0; b < e.binary.size(); ++b) {
      out += std::string(b ? "," : "") + "\"" + hex_text(e.binary[b].first) + "\":\"" + hex_text(e.binary[b].second) +
             "\"";
    }
    out += "}}";
  }
  return out + "]}";
}

// A scratch folder, removed with the object.
class ScratchDir {
 public:
  ScratchDir() {
    char tmpl[] = "/tmp/tolvane-kdb-XXXXXX";
    if (::mkdtemp(tmpl) != nullptr) path_ = tmpl;
  }
  ~ScratchDir() {
    if (!path_.empty()) std::filesystem::remove_all(path_);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline bool file_keepass_available() {
  return tolvane::test::run_tool("perl -MFile::KeePass -MJSON::PP -e 1 2>/dev/null").has_value();
}

inline void write_file(const std::filesystem::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Saves the groups with File::KeePass to every output (".kdb" first; a
// ".kdbx" name writes the same object as KDBX 3) and returns File::KeePass's
// reading of the first, or nothing when the script fails.
inline std::optional<std::string> write_with_file_keepass(
    const std::filesystem::path& dir, const std::vector<FkGroup>& groups, std::optional<std::string> password,
    std::optional<std::filesystem::path> key_file, const std::vector<std::string>& outputs, std::uint32_t rounds = 1) {
  std::string d = "{\"password\":" + (password ? "\"" + hex_text(*password) + "\"" : std::string("null")) +
                  ",\"key_file\":" + (key_file ? "\"" + key_file->string() + "\"" : std::string("null")) +
                  ",\"rounds\":" + std::to_string(rounds) + ",\"groups\":[";
  for (std::size_t i = 0; i < groups.size(); ++i) d += (i ? "," : "") + describe(groups[i]);
  d += "]}";
  write_file(dir / "description.json", d);
  std::string command =
      "perl '" TOLVANE_SOURCE_DIR "/tests/keepass/kdb/file_keepass.pl' '" + (dir / "description.json").string() + "'";
  for (const auto& o : outputs) command += " '" + (dir / o).string() + "'";
  return tolvane::test::run_tool(command + " 2>/dev/null");
}

// A group of the database in File::KeePass's dump form: texts as hex, keys in
// sorted order, absent fields as empty texts.
inline std::string dump_group(const KeePassDatabase& db, const GroupId& id) {
  const KeePassGroup& g = resolve_group_ref({&db, id});
  std::string out = "{\"entries\":[";
  bool first = true;
  for (const EntryId& e : g.entries.items()) {
    const KeePassEntry& entry = resolve_entry_ref({&db, e, std::nullopt});
    auto pairs = iter_entry_attachments({&db, e, std::nullopt});
    std::vector<std::pair<std::string, std::string>> binary;
    for (const auto& [name, attachment] : pairs) {
      binary.emplace_back(hex_text(name.view()), hex_encode(resolve_attachment_ref({&db, attachment}).data.bytes()));
    }
    std::sort(binary.begin(), binary.end());
    out += std::string(first ? "" : ",") + "{\"binary\":{";
    for (std::size_t b = 0; b < binary.size(); ++b) {
      out += std::string(b ? "," : "") + "\"" + binary[b].first + "\":\"" + binary[b].second + "\"";
    }
    const auto field = [&](const char* key) { return hex_text(read_entry_field(entry, key).value_or("")); };
    out += "},\"comment\":\"" + field("Notes") + "\",\"password\":\"" + field("Password") + "\",\"title\":\"" +
           field("Title") + "\",\"url\":\"" + field("URL") + "\",\"username\":\"" + field("UserName") + "\"}";
    first = false;
  }
  out += "],\"groups\":[";
  first = true;
  for (const GroupId& c : g.children.items()) {
    out += std::string(first ? "" : ",") + dump_group(db, c);
    first = false;
  }
  return out + "],\"title\":\"" + hex_text(g.name.view()) + "\"}";
}

// The root's children as File::KeePass lists its top-level groups.
inline std::string dump_database(const KeePassDatabase& db) {
  std::string out = "{\"groups\":[";
  bool first = true;
  for (const GroupId& c : resolve_group_ref(root_group_ref(db)).children.items()) {
    out += std::string(first ? "" : ",") + dump_group(db, c);
    first = false;
  }
  return out + "]}";
}

}  // namespace tolvane::keepass::test
