#pragma once
// Version-1 databases made by the tests: content written field by field, and
// whole files sealed around it with AES-256-CBC under a password.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "keepass/db/database.hpp"
#include "support/byte_cursor.hpp"
#include "support/crypto/hash.hpp"
#include "support/crypto/symmetric.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::keepass::test {

using Bytes = std::vector<std::uint8_t>;

// Decrypted content, one field at a time.
class KdbContent {
 public:
  KdbContent& field(std::uint16_t type, std::span<const std::uint8_t> data) {
    ByteWriter<Bytes> w(bytes_);
    w.put_u16_le(type);
    w.put_u32_le(static_cast<std::uint32_t>(data.size()));
    w.put_bytes(data);
    return *this;
  }
  KdbContent& text(std::uint16_t type, std::string_view text) { return field(type, as_bytes(text)); }
  KdbContent& u32(std::uint16_t type, std::uint32_t value) {
    Bytes b;
    ByteWriter<Bytes>(b).put_u32_le(value);
    return field(type, b);
  }
  KdbContent& u16(std::uint16_t type, std::uint16_t value) {
    Bytes b;
    ByteWriter<Bytes>(b).put_u16_le(value);
    return field(type, b);
  }
  KdbContent& zeros(std::uint16_t type, std::size_t size) { return field(type, Bytes(size, 0)); }
  KdbContent& end() { return field(0xFFFF, {}); }
  // A whole group record: number, name, level, end.
  KdbContent& group(std::uint32_t number, std::uint16_t level, std::string_view name) {
    return u32(1, number).text(2, std::string(name) + '\0').u16(8, level).end();
  }
  // An entry record with a title in group `number`.
  KdbContent& entry(std::uint32_t number, std::string_view title) {
    return u32(2, number).text(4, std::string(title) + '\0').end();
  }
  KdbContent& raw(std::span<const std::uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

// A row of record tests: content with the header's group and entry counts,
// and the tree or the failure expected.
struct KdbCase {
  const char* name;
  KdbContent content;
  std::uint32_t groups, entries;
  std::string expected;
};

// What goes into a sealed file besides its plaintext.
struct KdbSeal {
  std::uint32_t flags = 2;
  std::uint32_t version = 0x00030002;
  std::uint32_t groups = 0;
  std::uint32_t entries = 0;
  std::uint32_t rounds = 1;
  std::string password = "kdb test password";
  // The header's content hash; SHA-256 of the plaintext when absent.
  std::optional<crypto::Sha256Digest> content_hash;
};

inline constexpr std::array<std::uint8_t, 16> kMasterSeed = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
inline constexpr std::array<std::uint8_t, 16> kIv = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                                                     0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
inline constexpr std::array<std::uint8_t, 32> kTransformSeed = {
    0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F, 0x60,
    0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70};

// The master key of a password-only file: one component (SHA-256 of the
// password) taken as it is, AES rounds over both halves, SHA-256, then
// SHA-256 of the master seed and that.
inline crypto::Sha256Digest kdb_master_key(const KdbSeal& seal) {
  auto key = crypto::sha256(as_bytes(seal.password));
  if (!crypto::aes256_encrypt_rounds(kTransformSeed, key, seal.rounds)) return {};
  const auto transformed = crypto::sha256(key);
  return crypto::sha256({kMasterSeed, transformed});
}

inline Bytes kdb_header(const KdbSeal& seal, const crypto::Sha256Digest& content_hash) {
  Bytes out;
  ByteWriter<Bytes> w(out);
  w.put_u32_le(0x9AA2D903);
  w.put_u32_le(0xB54BFB65);
  w.put_u32_le(seal.flags);
  w.put_u32_le(seal.version);
  w.put_bytes(kMasterSeed);
  w.put_bytes(kIv);
  w.put_u32_le(seal.groups);
  w.put_u32_le(seal.entries);
  w.put_bytes(content_hash);
  w.put_bytes(kTransformSeed);
  w.put_u32_le(seal.rounds);
  return out;
}

// AES-256-CBC with PKCS#7 padding, one block at a time through the single-round
// block encryption.
inline Bytes aes_cbc_encrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> plain) {
  Bytes padded(plain.begin(), plain.end());
  const std::size_t pad = 16 - padded.size() % 16;
  padded.insert(padded.end(), pad, static_cast<std::uint8_t>(pad));
  Bytes out;
  std::array<std::uint8_t, 16> previous = kIv;
  for (std::size_t at = 0; at < padded.size(); at += 16) {
    std::array<std::uint8_t, 32> blocks{};
    for (std::size_t i = 0; i < 16; ++i) blocks[i] = padded[at + i] ^ previous[i];
    if (!crypto::aes256_encrypt_rounds(key, blocks, 1)) return {};
    std::copy_n(blocks.begin(), 16, previous.begin());
    out.insert(out.end(), previous.begin(), previous.end());
  }
  return out;
}

// A whole file: the header, then the plaintext encrypted under the seal's
// password.
inline Bytes seal_kdb(const KdbSeal& seal, std::span<const std::uint8_t> plaintext) {
  Bytes file = kdb_header(seal, seal.content_hash.value_or(crypto::sha256(plaintext)));
  const Bytes body = aes_cbc_encrypt(kdb_master_key(seal), plaintext);
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

// The tree as text: a group is its name, its entries' titles in brackets and
// its child groups in braces, all in stored order.
inline std::string render_tree(const KeePassDatabase& db, const GroupId& id) {
  const KeePassGroup& g = resolve_group_ref({&db, id});
  std::string out(g.name.view());
  if (!g.entries.empty()) {
    out += '[';
    for (const EntryId& e : g.entries.items()) {
      if (out.back() != '[') out += ',';
      out += read_entry_title(resolve_entry_ref({&db, e, std::nullopt})).value_or("?");
    }
    out += ']';
  }
  if (!g.children.empty()) {
    out += '{';
    for (const GroupId& c : g.children.items()) {
      if (out.back() != '{') out += ',';
      out += render_tree(db, c);
    }
    out += '}';
  }
  return out;
}
inline std::string render_tree(const KeePassDatabase& db) { return render_tree(db, db.root); }

}  // namespace tolvane::keepass::test
