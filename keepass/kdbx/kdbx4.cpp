/*
 * Reads the KDBX 4 outer header, checks it first by plain hash and then by keyed HMAC, and turns
 * the block stream behind it into an inner header and XML. The two checks separate a damaged
 * header from a wrong key. One base key, derived from the master seed and the transformed key,
 * yields a separate HMAC key for the header and for each block. Each block is authenticated before
 * its data reaches the cipher, and the inner header is parsed only once the expansion has
 * finished.
 */
#include <optional>

#include "keepass/format/kdf.hpp"
#include "keepass/format/variant_dictionary.hpp"
#include "keepass/format/version.hpp"
#include "keepass/kdbx/kdbx.hpp"
#include "keepass/kdbx/stages.hpp"
#include "support/byte_cursor.hpp"
#include "support/crypto/hash.hpp"

namespace tolvane::keepass {
namespace {

using OuterKind = Kdbx4OuterHeaderError::Kind;
using InnerKind = Kdbx4InnerHeaderError::Kind;

KeePassOpenError outer_error(OuterKind kind, decltype(Kdbx4OuterHeaderError::payload) payload = std::monostate{}) {
  return KeePassOpenError::kdbx4(
      Kdbx4Error{Kdbx4Error::Kind::OuterHeader, Kdbx4OuterHeaderError{kind, std::move(payload)}});
}

Kdbx4InnerHeaderError inner_error(InnerKind kind, decltype(Kdbx4InnerHeaderError::payload) payload = std::monostate{}) {
  return Kdbx4InnerHeaderError{kind, std::move(payload)};
}

// A digest that is a key: wiped when it goes.
template <std::size_t N>
struct SecretDigest {
  std::array<std::uint8_t, N> bytes{};
  // Runs on every way out of the scope, so the early error returns below need no wiping of their
  // own.
  ~SecretDigest() { secure_wipe(bytes.data(), bytes.size()); }
};

// The seed and cost settings of the key derivation sit inside the KDF value rather than in fields
// of their own. Public custom data is the one optional entry that the completeness check does not
// ask for.
struct Kdbx4Header {
  std::optional<KeePassOuterCipher> cipher;
  std::optional<KeePassCompression> compression;
  std::optional<ByteSpan> master_seed;
  std::optional<ByteSpan> iv;
  std::optional<KeePassKdf> kdf;
  std::optional<VariantDictionary> public_custom_data;
  std::size_t end = 0;  // the end of the outer header
};

Result<Kdbx4Header, KeePassOpenError> read_kdbx4_header(ByteSpan file) {
  Kdbx4Header h;
  // Entries start at offset 12 with a one-byte id and a little-endian 32-bit length, so the fixed
  // part takes 5 bytes. A length larger than the rest of the file fails in the reader before the
  // value is used.
  ByteReader r(file.subspan(12));
  for (;;) {
    std::uint8_t id = 0;
    std::uint32_t length = 0;
    ByteSpan value;
    if (r.remaining() < 5 || !r.read_u8(id) || !r.read_u32_le(length) || !r.read_bytes(length, value)) {
      return fail(outer_error(OuterKind::UnexpectedEof));
    }
    std::uint32_t u32 = 0;
    switch (id) {
      // The offset counts the end entry and its value, both of which belong to the part that is
      // hashed and authenticated later.
      case 0: h.end = file.size() - r.remaining(); return h;
      case 1: break;
      case 2: {
        auto cipher = keepass_outer_cipher_from_id(value);
        if (!cipher) return fail(outer_error(OuterKind::OuterCipher, std::move(cipher).error()));
        h.cipher = *cipher;
        break;
      }
      case 3:
        if (length != 4 || !ByteReader(value).read_u32_le(u32)) return fail(outer_error(OuterKind::UnexpectedEof));
        if (u32 > 1) return fail(outer_error(OuterKind::InvalidCompression, u32));
        h.compression = u32 == 1 ? KeePassCompression::Gzip : KeePassCompression::None;
        break;
      case 4: h.master_seed = value; break;
      case 7: h.iv = value; break;
      case 11: {
        // Two separate failures are possible: a dictionary that cannot be parsed, and a
        // well-formed one from which no KDF can be selected.
        auto dictionary = parse_variant_dictionary(value);
        if (!dictionary) return fail(outer_error(OuterKind::KdfParameters, std::move(dictionary).error()));
        auto kdf = select_keepass_kdf(std::move(*dictionary));
        if (!kdf) return fail(outer_error(OuterKind::Kdf, std::move(kdf).error()));
        h.kdf = std::move(*kdf);
        break;
      }
      case 12: {
        auto dictionary = parse_variant_dictionary(value);
        if (!dictionary) return fail(outer_error(OuterKind::PublicCustomData, std::move(dictionary).error()));
        h.public_custom_data = std::move(*dictionary);
        break;
      }
      default: return fail(outer_error(OuterKind::InvalidEntry, id));
    }
  }
}

Status<KeePassOpenError> check_complete(const Kdbx4Header& h) {
  // The first absent field in this order is the one reported.
  const std::pair<bool, const char*> fields[] = {
      {h.cipher.has_value(), "Outer Cipher ID"},
      {h.compression.has_value(), "Compression ID"},
      {h.master_seed.has_value(), "Master seed"},
      {h.iv.has_value(), "Outer IV"},
      {h.kdf.has_value(), "Key Derivation Function Parameters"},
  };
  for (const auto& [present, name] : fields) {
    if (!present) return fail(outer_error(OuterKind::Incomplete, std::string(name)));
  }
  return ok_value;
}

// The KDF as the config keeps it: without its seed.
KeePassKdf without_seed(KeePassKdf kdf) {
  // Each branch acts only on its own KDF type. The value is a copy or a moved-in object, so
  // clearing it leaves a caller's copy unchanged.
  if (auto* aes = std::get_if<AesKdf>(&kdf)) aes->seed.clear();
  if (auto* argon = std::get_if<Argon2Kdf>(&kdf)) argon->salt.clear();
  return kdf;
}

// Hashes the index as eight little-endian bytes, then the base key. Index 258 gives 02 01 00 00 00
// 00 00 00, so every block number leads to a key of its own.
void block_key(std::uint64_t index, std::span<const std::uint8_t, 64> base_key, SecretDigest<64>& out) {
  std::array<std::uint8_t, 8> le{};
  for (std::size_t i = 0; i < 8; ++i) le[i] = static_cast<std::uint8_t>(index >> (8 * i));
  out.bytes = crypto::sha512({le, base_key});
}

// Walks the HMAC block stream: each block's data, once authenticated, goes to
// `on_block`. The first failure ends the walk.
template <class OnBlock>
Status<BlockStreamError> walk_hmac_blocks(ByteSpan blocks, std::span<const std::uint8_t, 64> base_key,
                                          OnBlock&& on_block) {
  ByteReader r(blocks);
  for (std::uint64_t i = 0; !r.empty(); ++i) {
    ByteSpan mac, length_bytes, data;
    std::uint32_t length = 0;
    // A block is a 32-byte MAC, a 4-byte length and the data, so 36 bytes are needed before the
    // length can be known. A block with 100 bytes of data takes 136 in all.
    if (r.remaining() < 36 || !r.read_bytes(32, mac) || !r.read_bytes(4, length_bytes) ||
        !ByteReader(length_bytes).read_u32_le(length) || !r.read_bytes(length, data)) {
      return fail(BlockStreamError{BlockStreamError::Kind::UnexpectedEof, i});
    }
    SecretDigest<64> key;
    block_key(i, base_key, key);
    // The MAC covers the index and the length as well as the data. A block moved to another
    // position or given another length therefore fails even if its data is intact.
    std::array<std::uint8_t, 8> le{};
    for (std::size_t b = 0; b < 8; ++b) le[b] = static_cast<std::uint8_t>(i >> (8 * b));
    const auto expected = crypto::hmac_sha256(key.bytes, {le, length_bytes, data});
    if (!crypto::constant_time_equal(expected, mac))
      return fail(BlockStreamError{BlockStreamError::Kind::BlockHashMismatch, i});
    // The closing block passes the MAC test before its zero length is acted on. Bytes after it are
    // not read.
    if (length == 0) break;
    on_block(data);
  }
  return ok_value;
}

}  // namespace

// On failure the data collected so far is dropped, so the caller gets either the whole stream or
// an error.
Result<SecureBytes, BlockStreamError> read_hmac_block_stream(ByteSpan blocks,
                                                             std::span<const std::uint8_t, 64> base_key) {
  SecureBytes out;
  auto walked =
      walk_hmac_blocks(blocks, base_key, [&](ByteSpan data) { out.insert(out.end(), data.begin(), data.end()); });
  if (!walked) return fail(walked.error());
  return out;
}

Result<Kdbx4InnerHeader, Kdbx4InnerHeaderError> read_kdbx4_inner_header(ByteSpan payload) {
  Kdbx4InnerHeader h;
  std::optional<KeePassInnerStream> stream;
  // Tracked apart from the key bytes, because a key entry with an empty value still counts as
  // present.
  bool have_key = false;
  // Every error return goes through here so that binaries already read are wiped first.
  const auto failed = [&](Kdbx4InnerHeaderError e) {
    wipe_binary_pool(h.binaries);
    return fail(std::move(e));
  };
  if (payload.empty()) return failed(inner_error(InnerKind::UnexpectedEof));
  ByteReader r(payload);
  for (;;) {
    std::uint8_t id = 0;
    std::uint32_t length = 0;
    ByteSpan value;
    if (r.remaining() < 5 || !r.read_u8(id) || !r.read_u32_le(length) || !r.read_bytes(length, value)) {
      return failed(inner_error(InnerKind::UnexpectedEof));
    }
    // Only id 3, a binary, is left for the default case after this test.
    if (id >= 4) return failed(inner_error(InnerKind::InvalidEntry, id));
    std::uint32_t u32 = 0;
    switch (id) {
      case 0:
        if (!stream) return failed(inner_error(InnerKind::Incomplete, std::string("Inner random stream")));
        if (!have_key) return failed(inner_error(InnerKind::Incomplete, std::string("Inner random stream key")));
        h.stream = *stream;
        // The bytes consumed are also the offset of the XML: if 900 of 1000 payload bytes remain,
        // the XML starts at 100.
        h.size = payload.size() - r.remaining();
        return h;
      case 1: {
        if (length != 4 || !ByteReader(value).read_u32_le(u32)) return failed(inner_error(InnerKind::UnexpectedEof));
        auto kind = keepass_inner_stream_from_id(u32);
        if (!kind) return failed(inner_error(InnerKind::InnerCipher, std::move(kind).error()));
        stream = *kind;
        break;
      }
      case 2:
        h.stream_key.assign(value.begin(), value.end());
        have_key = true;
        break;
      default: {
        // The first byte holds flags, so a binary needs at least one byte. Bit 0 marks it as
        // protected: the value 01 41 42 becomes a protected attachment with content 41 42, while
        // 00 alone is a plain, empty one.
        if (value.empty()) return failed(inner_error(InnerKind::UnexpectedEof));
        SecureBytes content(value.begin() + 1, value.end());
        h.binaries.push_back((value[0] & 1) != 0 ? KeePassAttachmentData::protected_bytes(std::move(content))
                                                 : KeePassAttachmentData::plain(std::move(content)));
        break;
      }
    }
  }
}

void wipe_binary_pool(KeePassBinaryPool& pool) noexcept {
  pool.clear();  // each element overwrites its bytes as it goes
  pool.shrink_to_fit();
}

Result<Kdbx4Payload, KeePassOpenError> decrypt_kdbx4(ByteSpan file, const KeePassKey& key) {
  auto version = probe_keepass_version(file);
  if (!version) return fail(KeePassOpenError::version(version.error()));
  auto header = read_kdbx4_header(file);
  if (!header) return fail(std::move(header).error());
  Kdbx4Header& h = *header;
  if (auto complete = check_complete(h); !complete) return fail(std::move(complete).error());

  // Starts at byte 0, so the file signature and version are covered along with the header entries.
  const ByteSpan signed_part = file.first(h.end);
  // The header is followed by a 32-byte SHA-256 and a 32-byte HMAC. The size is tested first
  // because taking a subspan past the end is undefined.
  if (file.size() - h.end < 64) return fail(KeePassOpenError::unexpected_eof());
  const ByteSpan stored_hash = file.subspan(h.end, 32);
  const ByteSpan stored_hmac = file.subspan(h.end + 32, 32);
  // Needs no key, so a damaged header is reported before the costly key derivation runs.
  if (!crypto::constant_time_equal(crypto::sha256(signed_part), stored_hash)) {
    return fail(KeePassOpenError::kdbx4(Kdbx4Error{Kdbx4Error::Kind::HeaderHashMismatch, std::monostate{}}));
  }

  auto components = compose_keepass_key(key);
  if (!components) return fail(KeePassOpenError::key(components.error()));
  SecureBytes composite = keepass_composite_key(*components);
  auto transformed = make_keepass_kdf(*h.kdf).transform_key(std::span<const std::uint8_t, 32>(composite.data(), 32));
  if (!transformed) return fail(KeePassOpenError::cryptography(transformed.error()));

  crypto::Sha256Stream master_hash;
  master_hash.update(*h.master_seed);
  master_hash.update(*transformed);
  const SecureBytes master_key = master_hash.finish_secret();
  SecretDigest<64> base_key;
  const std::uint8_t one = 1;
  // SHA-512 over the master seed, the transformed key and a single byte 01. The cipher key above
  // uses the same first two inputs with SHA-256 and no extra byte.
  base_key.bytes = crypto::sha512({*h.master_seed, *transformed, ByteSpan(&one, 1)});
  SecretDigest<64> header_key;
  // The header uses the highest possible index, eight FF bytes, which keeps its key apart from
  // those of blocks counted from 0.
  block_key(UINT64_MAX, base_key.bytes, header_key);
  // The plain hash already matched, so a difference here is reported as a wrong key and not as
  // damage.
  if (!crypto::constant_time_equal(crypto::hmac_sha256(header_key.bytes, signed_part), stored_hmac)) {
    return fail(KeePassOpenError::key({KeePassKeyError::Kind::IncorrectKey}));
  }

  // HMAC blocks -> cipher -> expansion. A cipher that cannot be made fails
  // only once the blocks are all authenticated.
  const ByteSpan blocks = file.subspan(h.end + 64);
  auto decrypt = DecryptStage::create(*h.cipher, master_key, *h.iv);
  ExpandStage expand(
      *h.compression == KeePassCompression::Gzip ? LimitedExpander::Mode::Gunzip : LimitedExpander::Mode::Copy,
      blocks.size());
  // The walk goes on even without a cipher, so that a bad block is reported ahead of a bad IV
  // length.
  auto walked = walk_hmac_blocks(blocks, base_key.bytes, [&](ByteSpan data) {
    if (decrypt) decrypt->write(data, expand);
  });
  if (!walked) return fail(KeePassOpenError::kdbx4(Kdbx4Error{Kdbx4Error::Kind::BlockStream, walked.error()}));
  if (!decrypt) return fail(KeePassOpenError::cryptography(decrypt.error()));
  // Releases the last held plaintext block into the expander, so it must come before the expander
  // is finished.
  if (auto finished = decrypt->finish(expand); !finished) return fail(KeePassOpenError::cryptography(finished.error()));
  auto payload = expand.finish();
  if (!payload) return fail(KeePassOpenError::io(std::move(payload).error()));

  auto inner = read_kdbx4_inner_header(*payload);
  if (!inner) return fail(KeePassOpenError::kdbx4(Kdbx4Error{Kdbx4Error::Kind::InnerHeader, std::move(inner).error()}));
  KeePassInnerStreamCipher stream = make_inner_stream_cipher(inner->stream, inner->stream_key);

  KeePassDatabaseConfig config;
  config.version = *version;
  config.outer_cipher = *h.cipher;
  config.compression = *h.compression;
  config.inner_stream = inner->stream;
  // Moves the KDF out of the header, which is why the header reference is not const. Nothing may
  // read it after this point.
  config.kdf = without_seed(std::move(*h.kdf));
  config.public_custom_data = std::move(h.public_custom_data);
  const std::size_t xml_offset = inner->size;
  // The buffer is handed over whole, and the offset marks where the XML begins, which avoids
  // copying the document.
  return Kdbx4Payload{std::move(inner->binaries), std::move(config), std::move(stream), std::move(*payload),
                      xml_offset};
}

}  // namespace tolvane::keepass
