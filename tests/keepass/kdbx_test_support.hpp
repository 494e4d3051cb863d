/*
 * Drives outside tools to produce and describe database files, and renders the reader's result as
 * text in the same form. A test makes a TempDir, has make_kdbx write a file into it, opens the
 * returned bytes with the library, and compares canonical with maker_dump of the file on disk; the
 * TempDir must live until that dump is done. Tool failures come back as values a test can check:
 * empty bytes, a marker text or false.
 */
#pragma once
// Real KeePass files for the reader's tests: written at test time by
// kdbx_maker.py (pykeepass, File::KeePass), and the canonical text of a
// database that the maker's dump of the same file must equal.

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "crypto/outside_tool.hpp"
#include "keepass/db/database.hpp"
#include "keepass/format/key.hpp"
#include "support/codec.hpp"
#include "support/crypto/hash.hpp"

namespace tolvane::keepass::test {

using Bytes = std::vector<std::uint8_t>;

// A key of the password alone.
inline KeePassKey password_key(std::string_view password) { return keepass_key_with_password(KeePassKey{}, password); }

inline std::string maker() { return std::string(TOLVANE_SOURCE_DIR) + "/tests/keepass/kdbx_maker.py"; }

inline std::string shell_quote(const std::string& s) {
  std::string out = "'";
  // A quote closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline Bytes read_file(const std::filesystem::path& p) {
  // A file that cannot be opened gives an empty result, the same as an empty file.
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::filesystem::path& p, const Bytes& b) {
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A scratch folder removed with the object.
class TempDir {
 public:
  TempDir() {
    // A writable array, as mkdtemp replaces the X's in place.
    char tmpl[] = "/tmp/tolvane-kdbx-XXXXXX";
    // On failure the path stays empty, and the destructor then removes nothing.
    if (::mkdtemp(tmpl) != nullptr) path_ = tmpl;
  }
  ~TempDir() {
    if (!path_.empty()) std::filesystem::remove_all(path_);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Writes a database with the maker's options (JSON); empty on failure.
inline Bytes make_kdbx(const TempDir& dir, const std::string& options, const std::string& name = "db.kdbx") {
  const auto out = dir.path() / name;
  if (!tolvane::test::run_tool("/usr/bin/python3 " + maker() + " make " + shell_quote(out.string()) + " " +
                               shell_quote(options))) {
    return {};
  }
  return read_file(out);
}

inline std::string maker_dump(const std::filesystem::path& file, const std::string& password,
                              const std::string& key_file = {}) {
  // The fallback cannot equal a canonical text, so a failed dump fails the comparison.
  return tolvane::test::run_tool("/usr/bin/python3 " + maker() + " dump " + shell_quote(file.string()) + " " +
                                 shell_quote(password) + (key_file.empty() ? "" : " " + shell_quote(key_file)))
      .value_or("<dump failed>");
}

// Runs `commands` (bash, stopping at the first failure) in `dir` with
// keepassxc-cli's settings kept there and no display; false when one failed.
inline bool run_keepassxc_cli(const TempDir& dir, const std::string& commands) {
  const std::string env = "cd " + shell_quote(dir.path().string()) +
                          " && export HOME=" + shell_quote(dir.path().string()) + " QT_QPA_PLATFORM=offscreen && ";
  return tolvane::test::run_tool("bash -ec " + shell_quote(env + commands) + " >/dev/null 2>&1").has_value();
}

// Hexadecimal keeps spaces and line breaks in values from disturbing the line format.
inline std::string hex_text(std::string_view s) {
  return hex_encode(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

inline std::string canonical(const KeePassDatabase& db) {
  std::vector<std::string> lines;
  const auto id = [](const UuidBytes& u) { return hex_encode(u); };
  // Serves the current entry and its history versions, which differ only in the tag.
  const auto entry_lines = [&](const KeePassEntry& e, const std::string& tag) {
    for (const auto& [key, value] : e.fields) {
      lines.push_back(tag + " field " + std::string(key.view()) + "=" + hex_text(value.text()) +
                      (value.is_protected() ? " 1" : " 0"));
    }
    for (const auto& [name, ref] : e.attachments) {
      // The content is represented by its SHA-256, so lines stay short.
      const auto digest = crypto::sha256(db.attachments.at(ref).data.bytes());
      lines.push_back(tag + " attachment " + std::string(name.view()) + " " + hex_encode(digest));
    }
  };
  for (const auto& [gid, g] : db.groups) {
    lines.push_back("group " + id(gid.uuid) + " parent " + (g.parent ? id(g.parent->uuid) : "-") +
                    " name=" + hex_text(g.name.view()));
  }
  for (const auto& [eid, e] : db.entries) {
    const std::string tag = "entry " + id(eid.uuid);
    lines.push_back(tag + " in " + id(e.parent.uuid));
    entry_lines(e, tag);
    // The number in the tag keeps the order of versions visible after the sort; an entry without
    // history adds no lines.
    for (std::size_t n = 0; e.history && n < e.history->size(); ++n) {
      entry_lines((*e.history)[n], tag + " history " + std::to_string(n));
    }
  }
  if (auto bin = find_recycle_bin_group(db)) lines.push_back("recyclebin " + id(bin->id.uuid));
  // Makes the text independent of the order in which the containers are walked.
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& l : lines) out += (out.empty() ? "" : "\n") + l;
  return out;
}

}  // namespace tolvane::keepass::test
