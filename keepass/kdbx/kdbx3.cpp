/*
 * Parses the outer header of a KDBX 3 file, derives the master key and streams the payload through
 * cipher, hashed blocks and expansion to get the XML. The header must be complete before any key
 * work starts, since the seeds, rounds and IV all come from it. Data is pushed forward by the
 * cipher stage, while results are collected afterwards in pipeline order, so the checks that
 * follow the read loop must keep their sequence. The open step then hands the XML and the inner
 * stream cipher to the parser and attaches the config.
 */
#include <optional>

#include "keepass/format/kdf.hpp"
#include "keepass/format/version.hpp"
#include "keepass/kdbx/kdbx.hpp"
#include "keepass/kdbx/stages.hpp"
#include "keepass/xml/stage.hpp"
#include "support/byte_cursor.hpp"
#include "support/crypto/hash.hpp"

namespace tolvane::keepass {
namespace {

using HeaderKind = Kdbx3OuterHeaderError::Kind;

KeePassOpenError header_error(HeaderKind kind, decltype(Kdbx3OuterHeaderError::payload) payload = std::monostate{}) {
  return KeePassOpenError::kdbx3(
      Kdbx3Error{Kdbx3Error::Kind::OuterHeader, Kdbx3OuterHeaderError{kind, std::move(payload)}});
}
// Also reported when a fixed-size field has the wrong length, not just when the file ends too
// soon.
KeePassOpenError header_eof() { return header_error(HeaderKind::UnexpectedEof); }

// Every field is optional so that an entry that was absent can be told from one that was present
// with an empty value. A repeated entry replaces the earlier one.
struct Kdbx3Header {
  std::optional<KeePassOuterCipher> cipher;
  std::optional<KeePassCompression> compression;
  std::optional<ByteSpan> master_seed;
  std::optional<ByteSpan> transform_seed;
  std::optional<std::uint64_t> rounds;
  std::optional<ByteSpan> iv;
  std::optional<ByteSpan> stream_key;
  std::optional<ByteSpan> start_bytes;
  std::optional<KeePassInnerStream> inner;
  std::size_t end = 0;  // where the payload starts
};

// Fields are views into the file: nothing is copied or sized from a stored
// length before it is checked against the file.
Result<Kdbx3Header, KeePassOpenError> read_kdbx3_header(ByteSpan file) {
  Kdbx3Header h;
  // Entries start at offset 12. Each is a one-byte id, a little-endian 16-bit length and the
  // value: 03 04 00 01 00 00 00 is entry 3, four bytes long, with value 1, which selects gzip.
  ByteReader r(file.subspan(12));
  for (;;) {
    std::uint8_t id = 0;
    std::uint16_t length = 0;
    ByteSpan value;
    if (r.remaining() < 3 || !r.read_u8(id) || !r.read_u16_le(length) || !r.read_bytes(length, value)) {
      return fail(header_eof());
    }
    // Tested after the value is read, so a truncated entry reports the unexpected end even when
    // its id is unknown. Ids up to 10 pass, which leaves only 10 for the default case below.
    if (id >= 11) return fail(header_error(HeaderKind::InvalidEntry, id));
    std::uint32_t u32 = 0;
    std::uint64_t u64 = 0;
    switch (id) {
      // The reader ends where the file ends, so the bytes left give an absolute offset: with 1000
      // bytes in the file and 700 left, the payload starts at 300. The end entry's own value is
      // already skipped.
      case 0: h.end = file.size() - r.remaining(); return h;
      case 1: break;
      case 2: {
        auto cipher = keepass_outer_cipher_from_id(value);
        if (!cipher) return fail(header_error(HeaderKind::OuterCipher, std::move(cipher).error()));
        h.cipher = *cipher;
        break;
      }
      case 3:
        if (length != 4 || !ByteReader(value).read_u32_le(u32)) return fail(header_eof());
        if (u32 > 1) return fail(header_error(HeaderKind::InvalidCompression, u32));
        h.compression = u32 == 1 ? KeePassCompression::Gzip : KeePassCompression::None;
        break;
      case 4: h.master_seed = value; break;
      case 5: h.transform_seed = value; break;
      case 6:
        if (length != 8 || !ByteReader(value).read_u64_le(u64)) return fail(header_eof());
        h.rounds = u64;
        break;
      case 7: h.iv = value; break;
      case 8: h.stream_key = value; break;
      case 9: h.start_bytes = value; break;
      default: {
        if (length != 4 || !ByteReader(value).read_u32_le(u32)) return fail(header_eof());
        auto inner = keepass_inner_stream_from_id(u32);
        if (!inner) return fail(header_error(HeaderKind::InnerCipher, std::move(inner).error()));
        h.inner = *inner;
        break;
      }
    }
    if (r.empty()) return fail(header_eof());
  }
}

Status<KeePassOpenError> check_complete(const Kdbx3Header& h) {
  // The table order decides which field is named when several are missing.
  const std::pair<bool, const char*> fields[] = {
      {h.cipher.has_value(), "Outer Cipher ID"},
      {h.compression.has_value(), "Compression ID"},
      {h.master_seed.has_value(), "Master seed"},
      {h.transform_seed.has_value(), "Transform seed"},
      {h.rounds.has_value(), "Number of transformation rounds"},
      {h.iv.has_value(), "Outer cipher IV"},
      {h.stream_key.has_value(), "Protected stream key"},
      {h.start_bytes.has_value(), "Stream start bytes"},
      {h.inner.has_value(), "Inner cipher ID"},
  };
  for (const auto& [present, name] : fields) {
    if (!present) return fail(header_error(HeaderKind::Missing, std::string(name)));
  }
  return ok_value;
}

// Without a hash mismatch the plaintext ended before the closing block, which is a general
// end-of-file error and carries no block number.
KeePassOpenError block_failure(const HashedBlockStage::Failure& f) {
  if (!f.hash_mismatch) return KeePassOpenError::unexpected_eof();
  return KeePassOpenError::kdbx3(Kdbx3Error{Kdbx3Error::Kind::BlockHashMismatch, f.block});
}

}  // namespace

Result<Kdbx3Payload, KeePassOpenError> decrypt_kdbx3(ByteSpan file, const KeePassKey& key) {
  auto version = probe_keepass_version(file);
  if (!version) return fail(KeePassOpenError::version(version.error()));
  auto header = read_kdbx3_header(file);
  if (!header) return fail(std::move(header).error());
  const Kdbx3Header& h = *header;
  if (auto complete = check_complete(h); !complete) return fail(std::move(complete).error());

  KeePassDatabaseConfig config;
  config.version = *version;
  config.outer_cipher = *h.cipher;
  config.compression = *h.compression;
  config.inner_stream = *h.inner;
  // The config keeps the round count but leaves the seed empty; the real seed is used only for the
  // derivation below.
  config.kdf = AesKdf{{}, *h.rounds};
  KeePassInnerStreamCipher inner = make_inner_stream_cipher(*h.inner, *h.stream_key);

  auto components = compose_keepass_key(key);
  if (!components) return fail(KeePassOpenError::key(components.error()));
  SecureBytes composite = keepass_composite_key(*components);
  auto transformed =
      make_keepass_kdf(AesKdf{std::vector<std::uint8_t>(h.transform_seed->begin(), h.transform_seed->end()), *h.rounds})
          .transform_key(std::span<const std::uint8_t, 32>(composite.data(), 32));
  if (!transformed) return fail(KeePassOpenError::cryptography(transformed.error()));
  // The master key is SHA-256 over the master seed followed by the transformed key. Swapping the
  // two updates would give a different key.
  crypto::Sha256Stream master_hash;
  master_hash.update(*h.master_seed);
  master_hash.update(*transformed);
  const SecureBytes master_key = master_hash.finish_secret();

  auto decrypt = DecryptStage::create(*h.cipher, master_key, *h.iv);
  if (!decrypt) return fail(KeePassOpenError::cryptography(decrypt.error()));
  const ByteSpan payload = file.subspan(h.end);
  const ByteSpan start = *h.start_bytes;
  const bool cbc = *h.cipher != KeePassOuterCipher::ChaCha20;
  // CBC works on whole 16-byte blocks, so a payload of 40 bytes (40 % 16 = 8) is refused before
  // any decryption. ChaCha20 has no such limit.
  if (cbc && (payload.empty() || payload.size() % 16 != 0)) {
    return fail(KeePassOpenError::cryptography(KeePassCryptoError::invalid_padding()));
  }

  ExpandStage expand(
      *h.compression == KeePassCompression::Gzip ? LimitedExpander::Mode::Gunzip : LimitedExpander::Mode::Copy,
      payload.size());
  // Holds a reference to the expansion stage, which must therefore outlive it.
  HashedBlockStage blocks(expand);
  PrefixCheck prefix(start);
  // With at least one block beyond the start bytes, a mismatch settles the
  // outcome whatever the padding says (see below): no need to read further.
  const bool mismatch_is_final = payload.size() >= start.size() + (cbc ? 16 : 0);
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  // Works in steps of 1 MiB, so a wrong key on a large file is usually noticed after the first
  // step. With 32 start bytes and CBC, a payload of 48 bytes or more allows the early exit; one of
  // 32 bytes must wait, because removing its padding may leave too little plaintext, which is a
  // different error.
  for (std::size_t at = 0; at < payload.size(); at += kChunk) {
    // The prefix check takes the raw output because it must see the start bytes even while the
    // cipher stage still holds back its last block.
    decrypt->write(payload.subspan(at, std::min(kChunk, payload.size() - at)), blocks, &prefix);
    if (prefix.mismatch() && mismatch_is_final)
      return fail(KeePassOpenError::key({KeePassKeyError::Kind::IncorrectKey}));
  }
  if (auto finished = decrypt->finish(blocks); !finished) {
    // A wrong key garbles the padding as often as not: when the start bytes
    // differ, the key is what is wrong, and saying so is the useful answer.
    if (prefix.mismatch()) return fail(KeePassOpenError::key({KeePassKeyError::Kind::IncorrectKey}));
    return fail(KeePassOpenError::cryptography(finished.error()));
  }
  // Comes before the mismatch test: after valid padding is removed, a plaintext shorter than the
  // start bytes counts as truncated, whether or not the bytes seen matched.
  if (decrypt->plain_bytes() < start.size()) return fail(KeePassOpenError::unexpected_eof());
  if (prefix.mismatch()) return fail(KeePassOpenError::key({KeePassKeyError::Kind::IncorrectKey}));
  // Asked before the expander, since damaged blocks have already been passed on and could make the
  // expansion fail as a mere consequence.
  if (auto failure = blocks.finish()) return fail(block_failure(*failure));
  auto xml = expand.finish();
  if (!xml) return fail(KeePassOpenError::io(std::move(xml).error()));
  return Kdbx3Payload{std::move(config), std::move(inner), std::move(*xml)};
}

Result<KeePassDatabase, KeePassOpenError> open_kdbx3(ByteSpan file, const KeePassKey& key) {
  auto payload = decrypt_kdbx3(file, key);
  if (!payload) return fail(std::move(payload).error());
  // The binary pool is empty here because this format's outer header, as read above, yields no
  // binaries.
  auto db = parse_kdbx_xml(payload->xml, {}, payload->inner_stream);
  if (!db) return fail(KeePassOpenError::kdbx3(Kdbx3Error{Kdbx3Error::Kind::Xml, std::move(db).error()}));
  // Set after parsing, as the settings come from the outer header and not from the XML.
  db->config = std::move(payload->config);
  return std::move(*db);
}

}  // namespace tolvane::keepass
