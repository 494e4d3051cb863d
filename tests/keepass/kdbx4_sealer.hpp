/*
 * Writes the outer header in the clear, follows it with its hash and HMAC, then encrypts the
 * payload as one stream and cuts it into authenticated blocks. seal_kdbx4 drives this and passes
 * the same seeds to outer_header and to its own key derivation, so a reader can derive the same
 * keys from the header. The plaintext comes from the caller, for example from inner_payload, and
 * is sealed as given, malformed or not. The salts are fixed, so equal input gives an equal file.
 */
#pragma once
// Builds KDBX 4 files for tests and fuzzing: a payload (inner header and XML,
// or its gzip stream) sealed under a password with ChaCha20 and AES-KDF.
// Header only: nothing in the library uses it.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "keepass/format/ciphers.hpp"
#include "keepass/format/kdf.hpp"
#include "support/crypto/hash.hpp"
#include "support/crypto/symmetric.hpp"

namespace tolvane::keepass::sealing {

using Bytes = std::vector<std::uint8_t>;

// Integers are little-endian whatever the host: 0x9AA2D903 is stored as 03 D9 A2 9A.
inline void put_u32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void put_u64(Bytes& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void put(Bytes& out, std::span<const std::uint8_t> b) { out.insert(out.end(), b.begin(), b.end()); }
inline void put(Bytes& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

// Outer and inner header share this layout: id, 32-bit length, value.
inline void header_entry(Bytes& out, std::uint8_t id, std::span<const std::uint8_t> value) {
  out.push_back(id);
  put_u32(out, static_cast<std::uint32_t>(value.size()));
  put(out, value);
}

struct SealOptions {
  std::string password = "pw";
  std::uint64_t rounds = 2;
  // Sets only the header's compression flag; a payload that is to open must then already be a gzip
  // stream.
  bool gzip = false;
  // Must be above zero, because the loop in seal_kdbx4 advances by it.
  std::size_t block_size = 1 << 20;
  bool closing_block = true;
  std::uint16_t minor = 1;
};

// The inner header (ChaCha20 stream with `key`, the binaries with their flag
// byte first) followed by the XML.
inline Bytes inner_payload(std::string_view xml, std::span<const std::uint8_t> stream_key,
                           const std::vector<Bytes>& binaries = {}) {
  Bytes out;
  Bytes id;
  put_u32(id, 3);
  header_entry(out, 1, id);
  header_entry(out, 2, stream_key);
  for (const auto& b : binaries) header_entry(out, 3, b);
  // The end entry must come last: the XML after it has no length field and runs to the end of the
  // payload.
  header_entry(out, 0, {});
  put(out, xml);
  return out;
}

// The outer header up to its end entry.
inline Bytes outer_header(const SealOptions& o, std::span<const std::uint8_t> seed, std::span<const std::uint8_t> iv,
                          std::span<const std::uint8_t> kdf_seed) {
  Bytes h;
  put_u32(h, 0x9AA2D903);
  put_u32(h, 0xB54BFB67);
  h.push_back(static_cast<std::uint8_t>(o.minor));
  h.push_back(static_cast<std::uint8_t>(o.minor >> 8));
  h.push_back(4);
  h.push_back(0);
  header_entry(h, 2, kCipherIdChaCha20);
  Bytes compression;
  put_u32(compression, o.gzip ? 1 : 0);
  header_entry(h, 3, compression);
  header_entry(h, 4, seed);
  header_entry(h, 7, iv);
  Bytes dict = {0x00, 0x01};
  const auto item = [&](std::uint8_t type, std::string_view key, std::span<const std::uint8_t> value) {
    dict.push_back(type);
    put_u32(dict, static_cast<std::uint32_t>(key.size()));
    put(dict, key);
    put_u32(dict, static_cast<std::uint32_t>(value.size()));
    put(dict, value);
  };
  item(0x42, "$UUID", kKdfIdAes);
  Bytes rounds;
  put_u64(rounds, o.rounds);
  item(0x05, "R", rounds);
  item(0x42, "S", kdf_seed);
  // A zero type byte ends the dictionary.
  dict.push_back(0);
  header_entry(h, 11, dict);
  // The explicit length of 4 leaves out the literal's terminating zero.
  header_entry(h, 0, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("\r\n\r\n"), 4));
  return h;
}

// Mixing the index into the key ties an HMAC to its position, so a block moved elsewhere no longer
// verifies.
inline std::array<std::uint8_t, 64> block_key(std::uint64_t index, std::span<const std::uint8_t> base) {
  Bytes le;
  put_u64(le, index);
  return crypto::sha512({le, base});
}

// The whole file.
inline Bytes seal_kdbx4(std::span<const std::uint8_t> payload, const SealOptions& o = {}) {
  const Bytes seed(32, 0x11), iv(12, 0x22), kdf_seed(32, 0x33);
  Bytes file = outer_header(o, seed, iv, kdf_seed);
  const auto pw =
      crypto::sha256(std::span(reinterpret_cast<const std::uint8_t*>(o.password.data()), o.password.size()));
  const auto composite = crypto::sha256(pw);
  const auto transformed = transform_aes_kdf(AesKdf{kdf_seed, o.rounds}, composite).value();
  // The cipher key. The HMAC base below takes the same inputs plus a byte 1, so the two differ.
  const auto master = crypto::sha256({seed, transformed});
  const std::uint8_t one = 1;
  const auto base = crypto::sha512({seed, transformed, std::span(&one, 1)});
  // Copied before the next two appends, so the hash and the HMAC cover the header alone.
  const Bytes signed_part = file;
  put(file, crypto::sha256(signed_part));
  put(file, crypto::hmac_sha256(block_key(UINT64_MAX, base), signed_part));

  Bytes cipher(payload.begin(), payload.end());
  auto stream = crypto::StreamCipher::create(crypto::StreamCipherKind::ChaCha20, master, iv);
  stream->apply(cipher);
  std::uint64_t index = 0;
  // The index enters the HMAC but is not written; a reader has to count the blocks.
  const auto block = [&](std::span<const std::uint8_t> data) {
    Bytes le, length;
    put_u64(le, index);
    put_u32(length, static_cast<std::uint32_t>(data.size()));
    put(file, crypto::hmac_sha256(block_key(index, base), {le, length, data}));
    put(file, length);
    put(file, data);
    ++index;
  };
  // A 150-byte payload with block_size 64 gives blocks of 64, 64 and 22 bytes; an empty one gives
  // none.
  for (std::size_t at = 0; at < cipher.size(); at += o.block_size) {
    block(std::span(cipher).subspan(at, std::min(o.block_size, cipher.size() - at)));
  }
  if (o.closing_block) block({});
  return file;
}

}  // namespace tolvane::keepass::sealing
