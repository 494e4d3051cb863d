// Databases and key files written by Debian's keepassxc-cli, opened with this
// reader's composite key, key derivation, outer cipher and decompression: the
// decrypted payload must begin with the header's stream start bytes, and the
// first block of the hashed block stream must inflate to the XML document.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "crypto/outside_tool.hpp"
#include "keepass/format/ciphers.hpp"
#include "keepass/format/decompress.hpp"
#include "keepass/format/kdf.hpp"
#include "keepass/format/key.hpp"
#include "keepass/format/version.hpp"
#include "support/byte_cursor.hpp"
#include "support/crypto/hash.hpp"

namespace tolvane::keepass {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr const char* kCli = "/usr/bin/keepassxc-cli";

// A path that cannot be opened gives an empty vector, not an error, so a missing file shows up in
// the caller's next assertion.
Bytes read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Gives each test its own temporary directory, which also serves as HOME for the tool, so key
// files, databases and settings of one test do not reach another.
class KeePassXcFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tolvane::test::tool_available(kCli)) FAIL() << "keepassxc-cli not installed";
    char tmpl[] = "/tmp/tolvane-kpxc-XXXXXX";
    // mkdtemp replaces the six X characters in place, so tmpl has to be a writable array. dir_ is
    // set only after it succeeds.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after a fatal failure in SetUp. dir_ is then still empty and
    // nothing is removed.
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // Creates db.kdbx protected by a new key file and, when given, a password.
  bool create(const std::string& password) {
    const std::string env = "cd '" + dir_.string() + "' && HOME='" + dir_.string() + "' QT_QPA_PLATFORM=offscreen ";
    // The password is fed twice, once as the entry and once as its repeat. Quoting 'EOF' keeps the
    // shell from expanding $ or backticks in it; a password with a line break would upset the
    // two-line input.
    const std::string input = password.empty() ? "</dev/null" : "<<'EOF'\n" + password + "\n" + password + "\nEOF\n";
    const std::string cmd = env + kCli + " db-create" + (password.empty() ? "" : " -p") +
                            " --set-key-file k.keyx -t 100 db.kdbx >/dev/null 2>&1 " + input;
    return tolvane::test::run_tool("bash -c " + quote(cmd)).has_value();
  }

  // Wraps s as one single-quoted shell word. The command needs this because it already holds
  // single quotes around the directory and EOF.
  static std::string quote(const std::string& s) {
    std::string out = "'";
    // A quote inside the text closes the word, adds an escaped quote and reopens it: a'b becomes
    // 'a'\''b'.
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  }

  std::filesystem::path dir_;
};

// The outer header of a KDBX 3 file: id, 16-bit length, data; id 0 ends it.
struct Kdbx3Header {
  std::map<std::uint8_t, Bytes> fields;
  std::size_t payload_offset = 0;
};

// Returns nullopt when the file ends before the closing field. A repeated id keeps its last data.
std::optional<Kdbx3Header> read_kdbx3_header(const Bytes& file) {
  ByteReader r(file);
  if (!r.skip(12)) return std::nullopt;
  Kdbx3Header h;
  for (;;) {
    std::uint8_t id = 0;
    std::uint16_t len = 0;
    std::span<const std::uint8_t> data;
    if (!r.read_u8(id) || !r.read_u16_le(len) || !r.read_bytes(len, data)) return std::nullopt;
    // Tested only after the data is read, because the end field can carry data too; stopping
    // earlier would put payload_offset inside the header.
    if (id == 0) break;
    h.fields[id] = Bytes(data.begin(), data.end());
  }
  // What the reader has consumed is the header's length: 1000 bytes with 800 remaining puts the
  // payload at 200.
  h.payload_offset = file.size() - r.remaining();
  return h;
}

// Repeats the whole opening path with the key given. An ASSERT here leaves only this helper, so a
// calling test goes on with its next statement.
void expect_opens(const Bytes& file, const KeePassKey& key) {
  auto version = probe_keepass_version(file);
  ASSERT_TRUE(version.ok());
  ASSERT_EQ(version->kind, KeePassVersion::Kind::Kdbx3) << "keepassxc-cli wrote another version";
  auto header = read_kdbx3_header(file);
  ASSERT_TRUE(header.has_value());
  auto& f = header->fields;
  // Checked up front because operator[] on the map would otherwise insert an empty field for an
  // absent id. Field 3, the compression, is left out since it may be absent.
  ASSERT_TRUE(f.count(2) && f.count(4) && f.count(5) && f.count(6) && f.count(7) && f.count(9));

  auto cipher = keepass_outer_cipher_from_id(f[2]);
  ASSERT_TRUE(cipher.ok());
  ByteReader rounds_reader(f[6]);
  std::uint64_t rounds = 0;
  ASSERT_TRUE(rounds_reader.read_u64_le(rounds));

  auto components = compose_keepass_key(key);
  ASSERT_TRUE(components.ok());
  const SecureBytes composite = keepass_composite_key(*components);
  auto transformed =
      make_keepass_kdf(AesKdf{f[5], rounds}).transform_key(std::span<const std::uint8_t, 32>(composite.data(), 32));
  ASSERT_TRUE(transformed.ok());
  // The order matters: the header's seed is hashed before the transformed key, and swapping them
  // gives another master key.
  const auto master = crypto::sha256({crypto::ByteSpan(f[4]), crypto::ByteSpan(*transformed)});

  auto decryptor = make_outer_cipher(*cipher, master, f[7]);
  ASSERT_TRUE(decryptor.ok());
  auto plain = decryptor->decrypt(std::span(file).subspan(header->payload_offset));
  ASSERT_TRUE(plain.ok()) << format_keepass_crypto_error(plain.error());
  // Also makes the subspan(32) below valid.
  ASSERT_GE(plain->size(), 32u);
  EXPECT_TRUE(std::equal(f[9].begin(), f[9].end(), plain->begin())) << "stream start bytes differ: wrong key";

  // First block of the hashed block stream: index, SHA-256, length, data.
  ByteReader blocks{std::span<const std::uint8_t>(*plain).subspan(32)};
  std::uint32_t index = 0, length = 0;
  std::span<const std::uint8_t> hash, data;
  ASSERT_TRUE(blocks.read_u32_le(index) && blocks.read_bytes(32, hash) && blocks.read_u32_le(length) &&
              blocks.read_bytes(length, data));
  EXPECT_EQ(index, 0u);
  const auto digest = crypto::sha256(data);
  EXPECT_TRUE(std::equal(digest.begin(), digest.end(), hash.begin()));
  // Only a first byte of 1 selects gzip; an absent or empty field 3 means the data is taken as it
  // is.
  const bool gzip = f.count(3) && !f[3].empty() && f[3][0] == 1;
  auto xml = gzip ? gunzip_limited(data) : copy_limited(data);
  ASSERT_TRUE(xml.ok()) << xml.error().message;
  const std::string_view text = as_text(*xml);
  EXPECT_NE(text.find("<KeePassFile>"), std::string_view::npos);
}

TEST_F(KeePassXcFixture, KeyFileAloneOpensTheDatabase) {
  ASSERT_TRUE(create(""));
  const Bytes key_file = read_file(dir_ / "k.keyx");
  // keepassxc-cli writes version 2.0 key files with hexadecimal data and a
  // Hash attribute: the first four bytes of SHA-256 of the key bytes.
  ASSERT_NE(as_text(key_file).find("<Version>2.0</Version>"), std::string_view::npos);
  const SecureBytes component = keepass_key_file_component(key_file);
  ASSERT_EQ(component.size(), 32u);
  const auto digest = crypto::sha256(component);
  // Four bytes as two hex digits each, plus the terminating null, make nine characters.
  char hash_attr[9];
  std::snprintf(hash_attr, sizeof hash_attr, "%02X%02X%02X%02X", digest[0], digest[1], digest[2], digest[3]);
  EXPECT_NE(as_text(key_file).find(std::string("Hash=\"") + hash_attr + "\""), std::string_view::npos);

  KeePassBytesReader reader(key_file);
  auto key = keepass_key_with_keyfile(KeePassKey{}, reader);
  ASSERT_TRUE(key.ok());
  expect_opens(read_file(dir_ / "db.kdbx"), *key);
}

TEST_F(KeePassXcFixture, PasswordAndKeyFileOpenTheDatabase) {
  // The last two bytes are one non-ASCII character in UTF-8, so both programs must hash the same
  // encoding to agree.
  const std::string password = "correct horse battery \xC3\xA9";
  ASSERT_TRUE(create(password));
  const Bytes key_file = read_file(dir_ / "k.keyx");
  KeePassBytesReader reader(key_file);
  auto key = keepass_key_with_keyfile(keepass_key_with_password(KeePassKey{}, password), reader);
  ASSERT_TRUE(key.ok());
  expect_opens(read_file(dir_ / "db.kdbx"), *key);

  // The wrong password gives other stream start bytes.
  KeePassBytesReader reader2(key_file);
  auto wrong = keepass_key_with_keyfile(keepass_key_with_password(KeePassKey{}, "nope"), reader2);
  ASSERT_TRUE(wrong.ok());
  const Bytes file = read_file(dir_ / "db.kdbx");
  auto header = read_kdbx3_header(file);
  ASSERT_TRUE(header.has_value());
  auto components = compose_keepass_key(*wrong);
  ASSERT_TRUE(components.ok());
  const SecureBytes composite = keepass_composite_key(*components);
  std::uint64_t rounds = 0;
  ByteReader rr(header->fields[6]);
  ASSERT_TRUE(rr.read_u64_le(rounds));
  auto t =
      transform_aes_kdf(AesKdf{header->fields[5], rounds}, std::span<const std::uint8_t, 32>(composite.data(), 32));
  ASSERT_TRUE(t.ok());
  const auto master = crypto::sha256({crypto::ByteSpan(header->fields[4]), crypto::ByteSpan(*t)});
  auto d = make_outer_cipher(KeePassOuterCipher::Aes256, master, header->fields[7]);
  auto plain = d->decrypt(std::span(file).subspan(header->payload_offset));
  // A wrong key turns the last block into noise, which still passes as padding about once in 256
  // runs, since a final byte of 1 is enough. Both outcomes are therefore accepted, but a
  // decryption that succeeds must not show the right start bytes.
  if (plain.ok()) {
    EXPECT_FALSE(std::equal(header->fields[9].begin(), header->fields[9].end(), plain->begin()));
  } else {
    EXPECT_EQ(format_keepass_crypto_error(plain.error()), "Padding error");
  }
}

}  // namespace
}  // namespace tolvane::keepass
