// Whole version-1 files: sealed here around hand-written content, and written
// by File::KeePass, whose own reading of each file is the expected tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "keepass/format/open_error.hpp"
#include "keepass/kdb/open_kdb.hpp"
#include "keepass/kdbx/kdbx.hpp"
#include "tests/keepass/kdb/file_keepass.hpp"
#include "tests/keepass/kdb/kdb_fixture.hpp"
#include "tests/keepass/reader_context.hpp"
#include "tests/support/no_reopening_bound.hpp"

namespace tolvane::keepass {
namespace {

using test::Bytes;
using test::KdbContent;
using test::KdbSeal;

using test::password_key;

KeePassKey key_of(std::optional<std::string_view> password, std::optional<std::string_view> key_file) {
  KeePassKey key;
  if (password) key = password_key(*password);
  if (key_file) key.key_file.emplace(as_bytes(*key_file).begin(), as_bytes(*key_file).end());
  return key;
}

std::string open_text(const Bytes& file, const KeePassKey& key) {
  auto db = open_kdb(file, key, test::reader_context());
  if (!db) return "error: " + format_keepass_open_error(db.error());
  return test::render_tree(*db);
}

std::string open_text(const Bytes& file, std::string_view password = KdbSeal{}.password) {
  return open_text(file, password_key(password));
}

const KdbContent kTwoGroups = KdbContent().group(1, 0, "A").group(2, 1, "B").entry(2, "e");

TEST(KdbOpen, SealedFileGivesItsTreeAndConfiguration) {
  KdbSeal seal;
  seal.groups = 2;
  seal.entries = 1;
  seal.version = 0x12345678;
  seal.rounds = 3;
  auto db = open_kdb(test::seal_kdb(seal, kTwoGroups.bytes()), password_key(seal.password), test::reader_context());
  ASSERT_TRUE(db.ok()) << format_keepass_open_error(db.error());
  EXPECT_EQ(test::render_tree(*db), "Root{A{B[e]}}");
  const KeePassDatabaseConfig& config = db->config;
  EXPECT_EQ(config.version, (KeePassVersion{KeePassVersion::Kind::Kdb1, 0x5678}));
  EXPECT_EQ(config.outer_cipher, KeePassOuterCipher::Aes256);
  EXPECT_EQ(config.compression, KeePassCompression::None);
  EXPECT_EQ(config.inner_stream, KeePassInnerStream::None);
  EXPECT_EQ(config.kdf, KeePassKdf(AesKdf{Bytes(test::kTransformSeed.begin(), test::kTransformSeed.end()), 3}));
  EXPECT_FALSE(config.public_custom_data.has_value());
  // Fresh version-4 identifiers throughout.
  EXPECT_EQ(db->root.uuid[6] >> 4, 4);
  EXPECT_EQ(db->groups.size(), 3u);
  for (const auto& [id, group] : db->groups) EXPECT_EQ(id.uuid[8] >> 6, 2);
}

TEST(KdbOpen, EveryRecordIsMadeAtTheClockReadingHandedIn) {
  // The records' own time fields (creation, modification, access, expiry)
  // are skipped; the root, the groups and the entries all take the reader's
  // clock reading, floored to whole seconds.
  const Bytes content = KdbContent()
                            .u32(1, 1)
                            .text(2, std::string("A") + '\0')
                            .zeros(3, 5)
                            .zeros(4, 5)
                            .zeros(6, 5)
                            .u16(8, 0)
                            .end()
                            .u32(2, 1)
                            .text(4, std::string("e") + '\0')
                            .zeros(9, 5)
                            .zeros(12, 5)
                            .end()
                            .bytes();
  KdbSeal seal;
  seal.groups = 1;
  seal.entries = 1;
  auto db = open_kdb(test::seal_kdb(seal, content), password_key(seal.password), test::reader_context());
  ASSERT_TRUE(db.ok()) << format_keepass_open_error(db.error());
  ASSERT_EQ(test::render_tree(*db), "Root{A[e]}");
  KeePassTimes made;
  made.usage_count = 0;
  made.creation = made.last_modification = made.last_access = made.location_changed =
      UtcDateTime{1'767'225'600'000};  // 2026-01-01T00:00:00Z
  made.expires = false;
  for (const auto& [id, group] : db->groups) EXPECT_EQ(group.times, made) << group.name.view();
  for (const auto& [id, entry] : db->entries) EXPECT_EQ(entry.times, made);
}

TEST(KdbOpen, HeaderKeyAndCipherFailuresInTheirOrder) {
  const Bytes content = kTwoGroups.bytes();
  KdbSeal ok;
  ok.groups = 2;
  ok.entries = 1;
  const Bytes good = test::seal_kdb(ok, content);
  const auto with = [&](auto change) {
    KdbSeal s = ok;
    change(s);
    return test::seal_kdb(s, content);
  };
  // The rounds are written over a file sealed with few, so that sealing does
  // not run them.
  const auto with_rounds = [](Bytes file, std::uint32_t rounds) {
    for (std::size_t i = 0; i < 4; ++i) file[120 + i] = static_cast<std::uint8_t>(rounds >> (8 * i));
    return file;
  };
  const Bytes too_many_rounds = with_rounds(good, 100'000'001);
  const Bytes too_many_rounds_bad_flags = with_rounds(with([](KdbSeal& s) { s.flags = 1; }), 100'000'001);
  struct Case {
    const char* name;
    Bytes file;
    std::string expected;
  } cases[] = {
      {"123 bytes", Bytes(good.begin(), good.begin() + 123), "error: Unexpected end of file"},
      {"header alone", Bytes(good.begin(), good.begin() + 124), "error: Padding error"},
      {"body not whole blocks", Bytes(good.begin(), good.end() - 1), "error: Padding error"},
      {"flags 1", with([](KdbSeal& s) { s.flags = 1; }), "error: Invalid fixed cipher ID: 1"},
      {"flags without a cipher bit", with([](KdbSeal& s) { s.flags = 0xFFFFFFF5; }),
       "error: Invalid fixed cipher ID: 4294967285"},
      {"flags 0x0A are AES", with([](KdbSeal& s) { s.flags = 0x0A; }), "Root{A{B[e]}}"},
      {"other bits are ignored", with([](KdbSeal& s) { s.flags = 0xF0000003; }), "Root{A{B[e]}}"},
      {"rounds 100,000,001", too_many_rounds, "error: Tolvane KeePass KDF resource limit exceeded: AES rounds"},
      {"the rounds are refused before the flags", too_many_rounds_bad_flags,
       "error: Tolvane KeePass KDF resource limit exceeded: AES rounds"},
      {"content hash differs", with([](KdbSeal& s) { s.content_hash = crypto::sha256(as_bytes("other")); }),
       "error: Incorrect key"},
  };
  for (const auto& c : cases) EXPECT_EQ(open_text(c.file), c.expected) << c.name;

  EXPECT_EQ(open_text(good, KeePassKey{}), "error: The key contains no components");
  // A wrong password: the body decrypts to noise whose padding is almost never
  // valid; either way the answer is the key.
  for (const char* wrong : {"wrong", "kdb test passwore", ""}) {
    auto db = open_kdb(good, password_key(wrong), test::reader_context());
    ASSERT_FALSE(db.ok()) << wrong;
    EXPECT_EQ(db.error().kind, KeePassOpenError::Kind::Key) << wrong;
    EXPECT_EQ(format_keepass_open_error(db.error()), "Incorrect key") << wrong;
  }
}

TEST(KdbOpen, TheLastPlaintextByteCountsBytesToDrop) {
  KdbSeal empty;  // 0 groups, 0 entries
  struct Case {
    const char* name;
    Bytes plaintext;
    std::optional<Bytes> hashed;  // what the header's hash covers, when not the plaintext
    std::string expected;
  } cases[] = {
      {"empty plaintext", {}, std::nullopt, "error: Unexpected end of file"},
      {"one zero byte", {0}, std::nullopt, "Root"},
      {"last byte beyond the length", {7, 3}, std::nullopt, "error: Unexpected end of file"},
      {"last byte the whole length", {9, 9, 3}, Bytes{}, "Root"},
      {"two bytes dropped", {0xAA, 0xBB, 2}, Bytes{0xAA}, "Root"},
      {"the hash covers what is left", {0xAA, 0xBB, 2}, std::nullopt, "error: Incorrect key"},
  };
  for (const auto& c : cases) {
    KdbSeal s = empty;
    if (c.hashed) s.content_hash = crypto::sha256(*c.hashed);
    EXPECT_EQ(open_text(test::seal_kdb(s, c.plaintext)), c.expected) << c.name;
  }
}

TEST(KdbOpen, RecordFailuresOfWholeFiles) {
  const test::KdbCase cases[] = {
      {"too deep", KdbContent().group(1, 0, "A").group(2, 2, "B"), 2, 0,
       "error: Invalid group level: got Some(2), expected 1"},
      {"unknown group", KdbContent().group(1, 0, "A").entry(9, "e"), 1, 1, "error: Invalid group ID: Some(9)"},
      {"records cut short", KdbContent().group(1, 0, "A"), 1, 1, "error: Unexpected end of file"},
      {"bytes after the last entry", KdbContent().entry(0, "e").raw(Bytes{1, 2, 3, 4, 5, 0}), 0, 1, "Root[e]"},
  };
  for (const auto& c : cases) {
    KdbSeal s;
    s.groups = c.groups;
    s.entries = c.entries;
    const auto db = open_kdb(test::seal_kdb(s, c.content.bytes()), password_key(s.password), test::reader_context());
    const std::string got = db ? test::render_tree(*db) : "error: " + format_keepass_open_error(db.error());
    EXPECT_EQ(got, c.expected) << c.name;
    if (!db && c.expected.find("Invalid") != std::string::npos) {
      EXPECT_EQ(db.error().kind, KeePassOpenError::Kind::Kdb1Format) << c.name;
    }
  }
}

// A key file of XML whose data is not 32 bytes cannot be the composite key on
// its own: the derivation refuses it instead of reading past it.
TEST(KdbOpen, LoneKeyFileComponentOfAnotherLengthIsRefused) {
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><KeyFile><Meta><Version>1.00</Version></Meta>"
      "<Key><Data>AAECAwQFBgcICQoLDA0ODw==</Data></Key></KeyFile>";
  KdbSeal s;
  const Bytes file = test::seal_kdb(s, Bytes{0});
  auto db = open_kdb(file, key_of(std::nullopt, xml), test::reader_context());
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.error().kind, KeePassOpenError::Kind::Cryptography);
  EXPECT_EQ(format_keepass_open_error(db.error()), "Invalid Length");
  // With a password too, the two components are hashed into a usable key.
  EXPECT_EQ(format_keepass_open_error(open_kdb(file, key_of("pw", xml), test::reader_context()).error()),
            "Incorrect key");
}

// ---- Files written by File::KeePass ----

class FileKeePassKdb : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::file_keepass_available())
        << "File::KeePass (libfile-keepass-perl) is not installed: run scripts/setup.sh";
    ASSERT_FALSE(dir_.path().empty());
  }

  // Writes the tree, opens the ".kdb" here with `key`, and compares with
  // File::KeePass's own reading of it.
  void expect_same_tree(const std::vector<test::FkGroup>& groups, std::optional<std::string> password,
                        std::optional<std::filesystem::path> key_file, const KeePassKey& key) {
    const auto expected = test::write_with_file_keepass(dir_.path(), groups, password, key_file, {"db.kdb"});
    ASSERT_TRUE(expected.has_value()) << "file_keepass.pl failed";
    auto db = open_kdb(test::read_file(dir_.path() / "db.kdb"), key, test::reader_context());
    ASSERT_TRUE(db.ok()) << format_keepass_open_error(db.error());
    EXPECT_EQ(test::dump_database(*db), *expected);
  }

  test::ScratchDir dir_;
};

std::vector<test::FkGroup> sample_tree() {
  test::FkEntry plain{"Site", "me", "pw", "https://example.org/login", "first line\nsecond line", {}};
  test::FkEntry spaces{"Spaces", "u", "    ", "", "", {{"notes.txt", "attached bytes\n"}}};
  test::FkEntry unicode{"Bücher ✓ 𝄞", "ユーザー", "пароль", "", "Ω", {{"bin.dat", std::string("\0\x01\xFF\x80", 4)}}};
  test::FkGroup deepest{"Level 3", {}, {unicode}};
  test::FkGroup inner{"Level 2", {deepest}, {spaces}};
  test::FkGroup first{"General", {inner, test::FkGroup{"Sibling", {}, {}}}, {plain}};
  test::FkGroup second{"Other", {}, {test::FkEntry{"Lonely", "", "", "", "", {}}}};
  return {first, second};
}

TEST_F(FileKeePassKdb, PasswordOnly) {
  expect_same_tree(sample_tree(), "correct horse", std::nullopt, password_key("correct horse"));
}

TEST_F(FileKeePassKdb, KeyFilesAloneAndWithAPassword) {
  const std::string raw32(32, '\x5A');
  const std::string hex64 = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";
  const std::string other = "any other content is hashed";
  for (const std::string& content : {raw32, hex64, other}) {
    const auto path = dir_.path() / "key.bin";
    test::write_file(path, content);
    SCOPED_TRACE(content.size());
    expect_same_tree(sample_tree(), std::nullopt, path, key_of(std::nullopt, content));
    expect_same_tree(sample_tree(), "pass", path, key_of("pass", content));
    // Only the two together open the second file.
    EXPECT_EQ(open_text(test::read_file(dir_.path() / "db.kdb"), key_of("pass", std::nullopt)), "error: Incorrect key");
  }
}

TEST_F(FileKeePassKdb, EntriesWithoutAttachmentHaveNone) {
  // File::KeePass writes an empty name and no data into every entry without an
  // attachment; the following entry's attachment stays its own.
  ASSERT_TRUE(test::write_with_file_keepass(
      dir_.path(),
      {test::FkGroup{"G",
                     {},
                     {test::FkEntry{"none", "", "", "", "", {}}, test::FkEntry{"one", "", "", "", "", {{"f", "d"}}},
                      test::FkEntry{"none again", "", "", "", "", {}}}}},
      "p", std::nullopt, {"db.kdb"}));
  auto db = open_kdb(test::read_file(dir_.path() / "db.kdb"), password_key("p"), test::reader_context());
  ASSERT_TRUE(db.ok()) << format_keepass_open_error(db.error());
  EXPECT_EQ(db->attachments.size(), 1u);
  for (const auto& [id, entry] : db->entries) {
    EXPECT_EQ(entry.attachments.size(), read_entry_title(entry) == "one" ? 1u : 0u) << *read_entry_title(entry);
  }
}

// Everything of a group below the root that both readers carry, in tree
// order: names, creation, modification and access times, and every entry's
// non-empty fields with their protection. (The KDBX reader leaves out empty
// values, icons and the expiry time are read from KDBX only.)
std::string carried_fields(const KeePassDatabase& db, const GroupId& id) {
  const KeePassGroup& g = resolve_group_ref({&db, id});
  const auto times = [](const KeePassTimes& t) {
    const auto ms = [](const std::optional<UtcDateTime>& v) { return v ? std::to_string(v->unix_ms) : "-"; };
    return " c" + ms(t.creation) + " m" + ms(t.last_modification) + " a" + ms(t.last_access);
  };
  std::string out = "group " + std::string(g.name.view()) + times(g.times) + "\n";
  for (const EntryId& e : g.entries.items()) {
    const KeePassEntry& entry = resolve_entry_ref({&db, e, std::nullopt});
    out += " entry" + times(entry.times) + "\n";
    std::vector<std::string> fields;
    for (const auto& [name, value] : entry.fields) {
      if (value.text().empty()) continue;
      fields.push_back("  " + std::string(name.view()) + (value.is_protected() ? " (protected)" : "") + " = " +
                       hex_encode(as_bytes(value.text())));
    }
    std::sort(fields.begin(), fields.end());
    for (const auto& f : fields) out += f + "\n";
  }
  for (const GroupId& c : g.children.items()) out += carried_fields(db, c);
  return out;
}

// File::KeePass stamps what it writes with the time of writing, so two saves
// of one object can fall in different seconds. A dump of carried_fields()
// with each time within two seconds of its earliest written as "~", and that
// earliest time.
std::pair<std::string, std::int64_t> with_write_times_blurred(const std::string& dump) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < dump.size();) {
    const std::size_t end = dump.find('\n', at);
    lines.push_back(dump.substr(at, end - at));
    at = end == std::string::npos ? dump.size() : end + 1;
  }
  // The times end the group and entry lines: " c<ms> m<ms> a<ms>".
  const auto for_each_time = [&](auto&& visit) {
    for (std::string& line : lines) {
      if (!line.starts_with("group ") && !line.starts_with(" entry")) continue;
      std::size_t at = line.size();
      for (int i = 0; i < 3; ++i) {
        const std::size_t space = line.rfind(' ', at - 1);
        visit(line, space + 2, at);  // the digits after the letter
        at = space;
      }
    }
  };
  std::int64_t earliest = std::numeric_limits<std::int64_t>::max();
  for_each_time([&](std::string& line, std::size_t from, std::size_t to) {
    if (line.compare(from, to - from, "-") != 0)
      earliest = std::min(earliest, static_cast<std::int64_t>(std::stoll(line.substr(from, to - from))));
  });
  for_each_time([&](std::string& line, std::size_t from, std::size_t to) {
    if (line.compare(from, to - from, "-") == 0) return;
    const auto ms = static_cast<std::int64_t>(std::stoll(line.substr(from, to - from)));
    if (ms - earliest < 2000) line.replace(from, to - from, "~");
  });
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return {out, earliest};
}

TEST_F(FileKeePassKdb, SameObjectAsKdbxGivesTheSameTree) {
  // One File::KeePass object saved in both formats. Its KDBX writer encodes
  // the bytes of unprotected texts a second time as UTF-8, so non-ASCII text
  // is kept to the password (a protected value, written as its bytes) and to
  // attachment data. With several top-level groups its KDBX root is a group
  // named "Database" while the version-1 root is made here as "Root": the
  // comparison starts below the roots.
  test::FkEntry plain{"Site", "me", "pw", "https://example.org/login", "first line\nsecond line", {}};
  test::FkEntry spaces{"Spaces", "u", "    ", "", "", {{"notes.txt", "attached bytes\n"}}};
  test::FkEntry wide{"Wide", "user", "пароль ✓ 𝄞", "", "n", {{"bin.dat", std::string("\0\x01\xFF\x80", 4)}}};
  const std::vector<test::FkGroup> tree{
      test::FkGroup{"General",
                    {test::FkGroup{"Level 2", {test::FkGroup{"Level 3", {}, {wide}}}, {spaces}},
                     test::FkGroup{"Sibling", {}, {}}},
                    {plain}},
      test::FkGroup{"Other", {}, {test::FkEntry{"Lonely", "", "", "", "", {}}}}};
  const auto expected =
      test::write_with_file_keepass(dir_.path(), tree, "both formats", std::nullopt, {"db.kdb", "db.kdbx"}, 3);
  ASSERT_TRUE(expected.has_value()) << "file_keepass.pl failed";
  const auto kdbx_bytes = test::read_file(dir_.path() / "db.kdbx");
  ASSERT_GE(kdbx_bytes.size(), 12u);
  EXPECT_EQ(kdbx_bytes[10] | kdbx_bytes[11] << 8, 3) << "File::KeePass wrote another major version";
  auto kdbx = open_keepass_database(kdbx_bytes, password_key("both formats"), test::reader_context());
  ASSERT_TRUE(kdbx.ok()) << format_keepass_open_error(kdbx.error());
  const auto below_root = [](const KeePassDatabase& db) {
    std::string out;
    for (const GroupId& c : resolve_group_ref(root_group_ref(db)).children.items()) out += carried_fields(db, c);
    return out;
  };
  const auto [kdbx_tree, kdbx_written] = with_write_times_blurred(below_root(*kdbx));
  // The version-1 reader skips the file's times and gives every record the
  // clock reading it is handed: handed the time the KDBX file was written, its
  // records carry that time.
  auto kdb =
      open_keepass_database(test::read_file(dir_.path() / "db.kdb"), password_key("both formats"),
                            ServiceContext{UtcDateTime{kdbx_written}, system_random_source(), kNoReopeningBound});
  ASSERT_TRUE(kdb.ok()) << format_keepass_open_error(kdb.error());
  EXPECT_EQ(kdb->config.version.kind, KeePassVersion::Kind::Kdb1);
  EXPECT_EQ(kdbx->config.version.kind, KeePassVersion::Kind::Kdbx3);
  EXPECT_EQ(resolve_group_ref(root_group_ref(*kdb)).name.view(), "Root");

  EXPECT_EQ(test::dump_database(*kdb), *expected);
  EXPECT_EQ(test::dump_database(*kdbx), *expected);
  const auto [kdb_tree, kdb_written] = with_write_times_blurred(below_root(*kdb));
  EXPECT_EQ(kdbx_tree, kdb_tree);
  EXPECT_EQ(kdb_written, kdbx_written);
  EXPECT_EQ(kdbx->entries.size(), kdb->entries.size());
  EXPECT_EQ(kdbx->groups.size(), kdb->groups.size());
  EXPECT_EQ(kdbx->attachments.size(), kdb->attachments.size());
}

TEST_F(FileKeePassKdb, TwofishBodiesAndWrongPasswordsPerCipher) {
  const auto expected = test::write_with_file_keepass(dir_.path(), sample_tree(), "pw", std::nullopt, {"aes.kdb"});
  ASSERT_TRUE(expected.has_value());
  const std::string reseal = "/usr/bin/python3 '" TOLVANE_SOURCE_DIR "/tests/keepass/kdb/twofish_reseal.py' '" +
                             (dir_.path() / "aes.kdb").string() + "' pw '";
  ASSERT_TRUE(tolvane::test::run_tool(reseal + (dir_.path() / "twofish.kdb").string() + "' 8"))
      << "python3-cryptography and python3-pykeepass are needed";
  ASSERT_TRUE(tolvane::test::run_tool(reseal + (dir_.path() / "both.kdb").string() + "' 10"));

  auto twofish = open_kdb(test::read_file(dir_.path() / "twofish.kdb"), password_key("pw"), test::reader_context());
  ASSERT_TRUE(twofish.ok()) << format_keepass_open_error(twofish.error());
  EXPECT_EQ(test::dump_database(*twofish), *expected);
  EXPECT_EQ(twofish->config.outer_cipher, KeePassOuterCipher::Twofish);
  // Flags with both bits read the body as AES: a Twofish body then fails as
  // wrong credentials would.
  EXPECT_EQ(open_text(test::read_file(dir_.path() / "both.kdb"), "pw"), "error: Incorrect key");

  for (const char* file : {"aes.kdb", "twofish.kdb"}) {
    for (const char* wrong : {"PW", "pw ", "x"}) {
      auto db = open_kdb(test::read_file(dir_.path() / file), password_key(wrong), test::reader_context());
      ASSERT_FALSE(db.ok());
      EXPECT_EQ(db.error().kind, KeePassOpenError::Kind::Key) << file << " " << wrong;
      EXPECT_EQ(format_keepass_open_error(db.error()), "Incorrect key") << file << " " << wrong;
    }
  }
}

}  // namespace
}  // namespace tolvane::keepass
