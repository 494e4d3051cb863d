// Damaged, truncated and hostile KDBX files: each failure is the one of the
// earliest failing step, with its text; and no secret is left in released
// memory after an opening, whatever its outcome.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "gzip_fixtures.hpp"
#include "kdbx4_sealer.hpp"
#include "kdbx_test_support.hpp"
#include "keepass/kdbx/kdbx.hpp"
#include "keepass/xml/convert.hpp"
#include "probe/released_memory.hpp"
#include "support/byte_cursor.hpp"
#include "tests/keepass/reader_context.hpp"

namespace tolvane::keepass {
namespace {

using sealing::Bytes;

// Two distinct strings to search for: one is stored as a protected field, the other as plain XML
// text.
constexpr std::string_view kEntrySecret = "entry-secret-7Qx9Lm2v";
constexpr std::string_view kXmlMarker = "xml-marker-Zr8Kp4Wd";

// Shared by sample_payload and protected_secret: with differing keys the reader would turn the
// password field into other bytes.
const Bytes kStreamKey(64, 0x44);

// The entry secret as a writer stores it: the first bytes of the ChaCha20
// inner stream of kStreamKey.
std::string protected_secret() {
  // A stream cipher is its own inverse, so decrypt also encrypts. The result fits only the first
  // protected value of a document, since a later one takes later bytes of the stream; Password in
  // sample_xml must therefore stay the first.
  auto stream = make_inner_stream_cipher(KeePassInnerStream::ChaCha20, kStreamKey);
  return base64_encode(
      stream.decrypt(std::span(reinterpret_cast<const std::uint8_t*>(kEntrySecret.data()), kEntrySecret.size())));
}

std::string sample_xml() {
  return std::string("<KeePassFile><Meta/><Root><Group><UUID>AAAAAAAAAAAAAAAAAAAAAA==</UUID><Name>R</Name>") +
         "<Entry><UUID>AQEBAQEBAQEBAQEBAQEBAQ==</UUID><String><Key>Notes</Key><Value>" + std::string(kXmlMarker) +
         "</Value></String><String><Key>Password</Key><Value Protected=\"True\">" + protected_secret() +
         "</Value></String></Entry></Group></Root></KeePassFile>";
}

Bytes sample_payload() { return sealing::inner_payload(sample_xml(), kStreamKey); }

std::string open_outcome(const Bytes& file, std::string_view password = "pw") {
  auto db = open_keepass_database(file, keepass_key_with_password(KeePassKey{}, password), test::reader_context());
  return db.ok() ? "ok" : format_keepass_open_error(db.error());
}

// Offsets in a sealed file: the outer header ends at `header_end`; blocks follow
// the hash and HMAC.
std::uint32_t u32_at(const Bytes& f, std::size_t p) {
  std::uint32_t v = 0;
  if (!ByteReader(std::span(f).subspan(p, 4)).read_u32_le(v)) return 0;
  return v;
}

std::size_t header_end(const Bytes& f) {
  // Entries start after 8 signature bytes and 4 version bytes. Each takes 5 bytes for id and
  // length plus its value, so the compression entry takes 9. The header must be well formed and
  // end with entry 0, which is what stops the loop.
  std::size_t p = 12;
  for (;;) {
    const std::uint8_t id = f[p];
    const std::uint32_t n = u32_at(f, p + 1);
    p += 5 + n;
    if (id == 0) return p;
  }
}

// The offset of block i's HMAC.
std::size_t block_at(const Bytes& f, std::size_t i) {
  // The 64 bytes are the header's SHA-256 and HMAC, 32 each.
  std::size_t p = header_end(f) + 64;
  for (std::size_t b = 0; b < i; ++b) {
    // The length follows the 32-byte HMAC, so a block of 64 data bytes takes 100 bytes. With i
    // equal to the number of blocks the result is the file size, which the searches for the last
    // block rely on.
    const std::uint32_t n = u32_at(f, p + 32);
    p += 36 + n;
  }
  return p;
}

TEST(KdbxTamper, Kdbx4Files) {
  // The sample is far below the default block size of 1 MiB, so this file has one data block and
  // the closing block.
  const Bytes good = sealing::seal_kdbx4(sample_payload());
  ASSERT_EQ(open_outcome(good), "ok");

  sealing::SealOptions small_blocks;
  small_blocks.block_size = 64;
  const Bytes blocks = sealing::seal_kdbx4(sample_payload(), small_blocks);
  ASSERT_EQ(open_outcome(blocks), "ok");

  const auto edited = [](Bytes f, const std::function<void(Bytes&)>& edit) {
    edit(f);
    return f;
  };
  sealing::SealOptions gzip_flag;
  gzip_flag.gzip = true;
  gzip_flag.block_size = 64;
  sealing::SealOptions open_ended;
  open_ended.closing_block = false;

  // Byte 50 lies in the seed: 12 bytes of signature and version, 21 of cipher entry, 9 of
  // compression entry and 5 of id and length put the seed at 47. The header still parses, so its
  // hash is what fails. In block 2, offset 40 is past the 36 bytes of HMAC and length and so hits
  // data. The cut at offset 50 of block 0 leaves 14 of its 64 data bytes.
  const std::pair<Bytes, std::string> cases[] = {
      {Bytes(good.begin(), good.begin() + 12), "Unexpected end of file while parsing outer header"},
      {edited(good, [](Bytes& f) { f[50] ^= 1; }), "Header hash mismatch - the header may be corrupted"},
      {Bytes(good.begin(), good.begin() + static_cast<long>(header_end(good) + 63)), "Unexpected end of file"},
      {edited(blocks, [&](Bytes& f) { f[block_at(f, 0)] ^= 1; }), "Block hash mismatch for block 0"},
      {edited(blocks, [&](Bytes& f) { f[block_at(f, 2) + 40] ^= 1; }), "Block hash mismatch for block 2"},
      {Bytes(blocks.begin(), blocks.begin() + static_cast<long>(block_at(blocks, 0) + 50)), "unexpected end of file"},
      {sealing::seal_kdbx4(sample_payload(), open_ended), "ok"},
      {edited(good, [](Bytes& f) { f.push_back(0); }), "ok"},  // after the closing block: not read
      // The payload is not gzip: the inflater fails in block 0, but a bad
      // last block is found first, as the blocks are checked before it.
      {sealing::seal_kdbx4(sample_payload(), gzip_flag), "incorrect header check"},
      {edited(sealing::seal_kdbx4(sample_payload(), gzip_flag),
              [&](Bytes& f) {
                // Stops at the closing block, since the offset after it is the file size. The edit
                // then breaks that block's HMAC.
                std::size_t last = 0;
                while (block_at(f, last + 1) < f.size()) ++last;
                f[block_at(f, last)] ^= 1;
              }),
       "Block hash mismatch for block " + std::to_string([&] {
         // Sealing again gives the same bytes, because the salts are fixed, and hence the same
         // block number.
         const Bytes f = sealing::seal_kdbx4(sample_payload(), gzip_flag);
         std::size_t last = 0;
         while (block_at(f, last + 1) < f.size()) ++last;
         return last;
       }())},
      {sealing::seal_kdbx4({}), "Unexpected end of file while parsing inner header"},
      {sealing::seal_kdbx4(sealing::inner_payload("", {})),
       "Error parsing XML inside KDBX: no element found at line 1, column 0"},
      {good, "ok"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(open_outcome(cases[i].first), cases[i].second) << i;
  // The plain hash of the header needs no password and still matches; the keyed HMAC is what
  // fails.
  EXPECT_EQ(open_outcome(good, "wrong"), "Incorrect key");
}

TEST(KdbxTamper, Kdbx4InnerHeaders) {
  const auto entry = [](std::uint8_t id, const Bytes& value) {
    Bytes out;
    sealing::header_entry(out, id, value);
    return out;
  };
  const auto join = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const Bytes stream3 = entry(1, {3, 0, 0, 0});
  const Bytes key = entry(2, {1, 2});
  const Bytes end = entry(0, {});
  // The payloads are sealed correctly, so the failure comes from the inner header. An empty entry
  // 3 lacks the flag byte of a binary, and a three-byte stream id is too short for its 32-bit
  // number; both read as a premature end, like the payload without an end entry.
  const std::pair<Bytes, std::string> cases[] = {
      {join({entry(1, {1, 0, 0, 0}), key, end}), "Invalid inner cipher ID: 1"},
      {join({stream3, end}), "Inner header incomplete - missing Inner random stream key"},
      {join({key, end}), "Inner header incomplete - missing Inner random stream"},
      {join({stream3, key, entry(3, {}), end}), "Unexpected end of file while parsing inner header"},
      {join({stream3, key}), "Unexpected end of file while parsing inner header"},
      {join({stream3, key, entry(4, {}), end}), "Invalid inner header entry: 4"},
      {join({entry(1, {3, 0, 0}), key, end}), "Unexpected end of file while parsing inner header"},
  };
  for (const auto& [payload, want] : cases) EXPECT_EQ(open_outcome(sealing::seal_kdbx4(payload)), want) << want;
}

TEST(KdbxTamper, Kdbx4OuterHeaders) {
  // Headers are read before their hash is checked: no hash needed here.
  const auto file = [](std::initializer_list<std::pair<std::uint8_t, Bytes>> entries) {
    Bytes f = {0x03, 0xD9, 0xA2, 0x9A, 0x67, 0xFB, 0x4B, 0xB5, 0x01, 0x00, 0x04, 0x00};
    for (const auto& [id, value] : entries) sealing::header_entry(f, id, value);
    // Zeros take the place of hash and HMAC, so the file is not cut short behind the header.
    f.resize(f.size() + 64);
    return f;
  };
  const Bytes aes(kCipherIdAes256.begin(), kCipherIdAes256.end());
  const Bytes none = {0, 0, 0, 0};
  // A missing cipher id is named before a missing IV, and that before missing KDF parameters: the
  // second to last case lacks all three. An empty seed or IV counts as present here.
  const std::pair<Bytes, std::string> cases[] = {
      {file({{6, {}}, {0, {}}}), "Invalid outer header entry: 6"},
      {file({{3, Bytes(8, 0)}}), "Unexpected end of file while parsing outer header"},
      {file({{3, {2, 0, 0, 0}}}), "Invalid compression algorithm: 2"},
      {file({{2, Bytes(aes.begin(), aes.end() - 1)}}),
       "Invalid outer cipher ID: [49, 193, 242, 230, 191, 113, 67, 80, 190, 88, 5, 33, 106, 252, 90]"},
      {file({{2, aes}, {3, none}, {4, {}}, {0, {}}}), "Outer header incomplete - missing Outer IV"},
      {file({{3, none}, {4, {}}, {0, {}}}), "Outer header incomplete - missing Outer Cipher ID"},
      {file({{2, aes}, {3, none}, {4, {}}, {7, {}}, {0, {}}}),
       "Outer header incomplete - missing Key Derivation Function Parameters"},
  };
  for (const auto& [f, want] : cases) EXPECT_EQ(open_outcome(f), want) << want;
}

TEST(KdbxTamper, ADamagedHeaderCostsNoKeyDerivation) {
  sealing::SealOptions expensive;
  // This is the highest count the derivation accepts, so its own limit cannot be what ends the
  // opening early.
  expensive.rounds = 100'000'000;  // seconds of work if it ran
  // Sealing would run the KDF too: build the header alone and damage it.
  const Bytes seed(32, 1), iv(12, 2), kdf_seed(32, 3);
  Bytes f = sealing::outer_header(expensive, seed, iv, kdf_seed);
  f.resize(f.size() + 64);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(open_outcome(f), "Header hash mismatch - the header may be corrupted");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
}

TEST(KdbxTamper, ExpansionLimit) {
  // One byte over the limit, and highly compressible, so the sealed file stays small.
  const auto bomb = tolvane::test::gzip_zeros(kMaxExpandedBytes + 1);
  sealing::SealOptions gz;
  gz.gzip = true;
  EXPECT_EQ(open_outcome(sealing::seal_kdbx4(bomb, gz)), "Tolvane KeePass expanded data exceeds the 64 MiB limit");
}

TEST(KdbxTamper, Kdbx3Files) {
  test::TempDir dir;
  const Bytes good = test::make_kdbx(dir, R"({"version":3})");
  ASSERT_FALSE(good.empty());
  ASSERT_EQ(open_outcome(good), "ok");
  const auto edited = [](Bytes f, const std::function<void(Bytes&)>& edit) {
    edit(f);
    return f;
  };
  // Offset 12 is the id of the first header entry. Type 11 belongs to version 4, where it holds
  // the KDF parameters. Dropping the last byte leaves the ciphertext short of a whole cipher
  // block, which is reported like bad padding.
  const std::pair<Bytes, std::string> cases[] = {
      {Bytes(good.begin(), good.begin() + 12), "Unexpected end of file while reading outer header"},
      {edited(good, [](Bytes& f) { f[12] = 11; }), "Encountered invalid outer header entry with type 11"},
      // The last block of ciphertext damaged: the start bytes still match,
      // so the padding failure is what is reported.
      {edited(good, [](Bytes& f) { f[f.size() - 1] ^= 0x55; }), "Padding error"},
      {edited(good, [](Bytes& f) { f.pop_back(); }), "Padding error"},
  };
  for (const auto& [f, want] : cases) EXPECT_EQ(open_outcome(f), want) << want;
}

TEST(KdbxTamper, NoSecretInReleasedMemory) {
  const Bytes file = sealing::seal_kdbx4(sample_payload());
  // Long and unusual, unlike the default "pw", so that a match in memory is no coincidence.
  const std::string password = "probe-password-Jh3Vt6Nq";
  sealing::SealOptions o;
  o.password = password;
  const Bytes sealed = sealing::seal_kdbx4(sample_payload(), o);
  const Bytes damaged = [&] {
    Bytes f = sealed;
    // The last byte is the top byte of the closing block's length, which then reads 0x01000000
    // instead of 0.
    f.back() ^= 1;
    return f;
  }();
  for (const auto& file_and_password :
       {std::pair{sealed, password}, std::pair{sealed, std::string("wrong-password-Hq2")},
        std::pair{damaged, password}}) {
    // Named references, not structured bindings: clang 14's lambdas cannot capture those.
    const Bytes& f = file_and_password.first;
    const std::string& pw = file_and_password.second;
    const auto released = testing::released_during([&] {
      // The decryption and the conversion on this thread (the stage would run
      // the conversion on its worker, out of the probe's sight).
      auto key = keepass_key_with_password(KeePassKey{}, pw);
      auto payload = decrypt_kdbx4(f, key);
      if (payload) {
        auto db = convert_kdbx_xml(payload->xml(), payload->binaries, payload->inner_stream);
        EXPECT_TRUE(db.ok());
      }
      // Runs on failure too, since the key stays with the caller of decrypt_kdbx4.
      release_keepass_key(std::move(key));
      (void)open_keepass_database(f, keepass_key_with_password(KeePassKey{}, pw), test::reader_context());
    });
    // A probe that recorded nothing, or lost blocks, would pass the searches below without proof;
    // these two checks rule that out.
    EXPECT_GT(released.blocks(), 10U);
    EXPECT_FALSE(released.overflowed());
    EXPECT_FALSE(released.holds(pw));
    EXPECT_FALSE(released.holds(kEntrySecret));
    EXPECT_FALSE(released.holds(kXmlMarker));
    // Finding the root tag would mean that the start of the decrypted document was left behind.
    EXPECT_FALSE(released.holds("<KeePassFile>"));
  }
}

}  // namespace
}  // namespace tolvane::keepass
