// Opening real KDBX 3 and KDBX 4 files written by outside tools, compared
// with those tools' own reading of the same files.
#include <gtest/gtest.h>

#include <fstream>

#include "kdbx_test_support.hpp"
#include "keepass/kdbx/kdbx.hpp"
#include "tests/keepass/reader_context.hpp"

namespace tolvane::keepass {
namespace {

using test::Bytes;

using test::password_key;

// One maker run and the configuration the reader must then report. The key derivation has no field
// here: a wrong one shows up as a failed opening.
struct MatrixCase {
  // JSON for the maker. Keys left out take its defaults, so version 4 alone is expected as
  // AES-256, gzip and ChaCha20, and version 3 alone as AES-256, gzip and Salsa20.
  const char* options;
  KeePassVersion::Kind version;
  KeePassOuterCipher cipher;
  KeePassCompression compression;
  KeePassInnerStream inner;
};

class KdbxMatrix : public ::testing::TestWithParam<MatrixCase> {};

TEST_P(KdbxMatrix, OpensLikeTheWriterReadsIt) {
  const MatrixCase& c = GetParam();
  // Has to outlive the maker_dump call below, which reads db.kdbx from this folder again.
  test::TempDir dir;
  const Bytes file = test::make_kdbx(dir, c.options);
  ASSERT_FALSE(file.empty()) << "the maker failed for " << c.options;
  auto db = open_keepass_database(file, password_key("pw"), test::reader_context());
  ASSERT_TRUE(db.ok()) << format_keepass_open_error(db.error());
  EXPECT_EQ(test::canonical(*db), test::maker_dump(dir.path() / "db.kdbx", "pw"));
  // The canonical text holds no configuration, so these fields are compared one by one.
  EXPECT_EQ(db->config.version.kind, c.version);
  EXPECT_EQ(db->config.outer_cipher, c.cipher);
  EXPECT_EQ(db->config.compression, c.compression);
  EXPECT_EQ(db->config.inner_stream, c.inner);

  // The same file with a wrong password.
  auto wrong = open_keepass_database(file, password_key("not the password"), test::reader_context());
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(format_keepass_open_error(wrong.error()), "Incorrect key") << c.options;
}

using V = KeePassVersion::Kind;
using C = KeePassOuterCipher;
using Z = KeePassCompression;
using S = KeePassInnerStream;

// The Argon2 cases cover both algorithm versions, 16 and 19, and version 3 files are tried with
// either inner stream.
INSTANTIATE_TEST_SUITE_P(
    Files, KdbxMatrix,
    ::testing::Values(
        MatrixCase{R"({"version":4})", V::Kdbx4, C::Aes256, Z::Gzip, S::ChaCha20},
        MatrixCase{R"({"version":4,"cipher":"chacha20","compress":false,"inner":"salsa20"})", V::Kdbx4, C::ChaCha20,
                   Z::None, S::Salsa20},
        MatrixCase{R"({"version":4,"kdf":"argon2id","argon_version":16,"cipher":"twofish"})", V::Kdbx4, C::Twofish,
                   Z::Gzip, S::ChaCha20},
        MatrixCase{R"({"version":4,"kdf":"argon2id","argon_version":19,"compress":false,"parallelism":2})", V::Kdbx4,
                   C::Aes256, Z::None, S::ChaCha20},
        MatrixCase{R"({"version":4,"kdf":"argon2d","argon_version":16,"cipher":"chacha20"})", V::Kdbx4, C::ChaCha20,
                   Z::Gzip, S::ChaCha20},
        MatrixCase{R"({"version":3})", V::Kdbx3, C::Aes256, Z::Gzip, S::Salsa20},
        MatrixCase{R"({"version":3,"cipher":"twofish","compress":false})", V::Kdbx3, C::Twofish, Z::None, S::Salsa20},
        MatrixCase{R"({"version":3,"cipher":"chacha20","inner":"chacha20"})", V::Kdbx3, C::ChaCha20, Z::Gzip,
                   S::ChaCha20},
        MatrixCase{R"({"version":3,"compress":false,"inner":"chacha20","rounds":1})", V::Kdbx3, C::Aes256, Z::None,
                   S::ChaCha20}));

// A password and a key file (64 hexadecimal digits, and an XML key file).
TEST(KdbxOpen, PasswordAndKeyFile) {
  // Both files spell the same 32 bytes: the plain one mixes letter case, the XML one puts spaces
  // between its groups of digits.
  const std::pair<const char*, std::string> key_files[] = {
      {"hex.key", "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF"},
      {"xml.keyx",
       "<?xml version=\"1.0\"?><KeyFile><Meta><Version>2.0</Version></Meta><Key><Data Hash=\"4773D12E\">"
       "0011223344556677 8899AABBCCDDEEFF 0011223344556677 8899AABBCCDDEEFF</Data></Key></KeyFile>"},
  };
  for (const auto& [name, content] : key_files) {
    for (const int version : {3, 4}) {
      test::TempDir dir;
      const auto key_path = (dir.path() / name).string();
      // The temporary stream closes at the end of the statement, so the content is written out
      // before the maker reads it.
      std::ofstream(key_path) << content;
      // The path goes into the JSON unescaped, which works as long as it has no quote or
      // backslash.
      const Bytes file =
          test::make_kdbx(dir, "{\"version\":" + std::to_string(version) + ",\"keyfile\":\"" + key_path + "\"}");
      ASSERT_FALSE(file.empty()) << name << " " << version;
      const Bytes key_bytes(content.begin(), content.end());
      KeePassBytesReader reader(key_bytes);
      auto key = keepass_key_with_keyfile(password_key("pw"), reader);
      ASSERT_TRUE(key.ok());
      auto db = open_keepass_database(file, std::move(*key), test::reader_context());
      ASSERT_TRUE(db.ok()) << format_keepass_open_error(db.error()) << " " << name << " " << version;
      EXPECT_EQ(test::canonical(*db), test::maker_dump(dir.path() / "db.kdbx", "pw", key_path));
      // The password alone must fail, which shows that the key file really was part of the key.
      EXPECT_EQ(
          format_keepass_open_error(open_keepass_database(file, password_key("pw"), test::reader_context()).error()),
          "Incorrect key");
    }
  }
}

// The fifth byte of the signature picks the format: 0x65 and 0x66 here, 0x67 in files of versions
// 3 and 4.
TEST(KdbxOpen, VersionOneGoesToItsReaderAndKdbx2IsUnsupported) {
  auto file_of = [](std::uint8_t second) {
    Bytes file = {0x03, 0xD9, 0xA2, 0x9A, second, 0xFB, 0x4B, 0xB5, 0x00, 0x00, 0x03, 0x00};
    file.resize(200);
    return file;
  };
  auto kdbx2 = open_keepass_database(file_of(0x66), password_key("pw"), test::reader_context());
  ASSERT_FALSE(kdbx2.ok());
  EXPECT_EQ(kdbx2.error().kind, KeePassOpenError::Kind::UnsupportedVersion);
  // A version-1 signature reaches the version-1 reader, which refuses this
  // header (no cipher flag) in its own terms.
  auto kdb = open_keepass_database(file_of(0x65), password_key("pw"), test::reader_context());
  ASSERT_FALSE(kdb.ok());
  EXPECT_EQ(kdb.error().kind, KeePassOpenError::Kind::Kdb1Format) << format_keepass_open_error(kdb.error());
  // Two bytes are too few for a signature, which is a failure kind of its own.
  auto none = open_keepass_database(Bytes{0x03, 0xD9}, password_key("pw"), test::reader_context());
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().kind, KeePassOpenError::Kind::Version);
}

// A pykeepass database edited by keepassxc-cli, which writes it back as
// KDBX 4.1: an added entry, an edit (a history version), an imported
// attachment and a removal into the recycle bin.
TEST(KdbxKeePassXc, EditedDatabaseOpensLikeTheWriterReadsIt) {
  test::TempDir dir;
  // The commands below change this file in place and rely on the entries the maker puts in it.
  ASSERT_FALSE(test::make_kdbx(dir, R"({"version":4})").empty());
  const std::string db = test::shell_quote((dir.path() / "db.kdbx").string());
  // Each command starts its own bash, so each needs the cd; HOME=. and the relative attachment
  // paths resolve against it.
  const std::string go = "cd " + test::shell_quote(dir.path().string()) + " && ";
  const std::string cli = "HOME=. QT_QPA_PLATFORM=offscreen /usr/bin/keepassxc-cli ";
  std::ofstream(dir.path() / "att.txt") << "imported attachment";
  // Each command reads the database password from its standard input. The add command gets a
  // second line, the password of the new entry, which is searched for at the end.
  for (const std::string& command : {
           "(echo pw; echo entry-password) | " + cli + "add -q -u newuser -p " + db + " Work/Added",
           "echo pw | " + cli + "edit -q -t 'Mail renamed' " + db + " Work/Mail",
           "echo pw | " + cli + "attachment-import -q " + db + " Plain att2.txt att.txt",
           "echo pw | " + cli + "rm -q " + db + " 'Work/Deep \xc3\xa9/Spaces'",
       }) {
    // The command is quoted once more as a whole, because its own quotes, pipes and parentheses
    // must reach the inner bash intact.
    ASSERT_TRUE(tolvane::test::run_tool("bash -c " + test::shell_quote(go + command) + " 2>&1").has_value()) << command;
  }
  const Bytes file = test::read_file(dir.path() / "db.kdbx");
  auto opened = open_keepass_database(file, password_key("pw"), test::reader_context());
  ASSERT_TRUE(opened.ok()) << format_keepass_open_error(opened.error());
  EXPECT_EQ(opened->config.version, (KeePassVersion{KeePassVersion::Kind::Kdbx4, 1}));
  const std::string ours = test::canonical(*opened);
  EXPECT_EQ(ours, test::maker_dump(dir.path() / "db.kdbx", "pw"));
  // Equal texts could both lack the bin or the new password, so their lines are looked for as
  // well.
  EXPECT_NE(ours.find("recyclebin"), std::string::npos);
  // The value is in hexadecimal, and the final 1 marks it as protected.
  EXPECT_NE(ours.find("field Password=" + test::hex_text("entry-password") + " 1"), std::string::npos);
}

}  // namespace
}  // namespace tolvane::keepass
