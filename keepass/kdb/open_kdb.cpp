#include "keepass/kdb/open_kdb.hpp"

#include <vector>

#include "keepass/format/ciphers.hpp"
#include "keepass/format/kdf.hpp"
#include "keepass/kdb/header.hpp"
#include "keepass/kdb/records.hpp"
#include "support/byte_cursor.hpp"
#include "support/crypto/hash.hpp"

namespace tolvane::keepass {
namespace {

KeePassOpenError incorrect_key() { return KeePassOpenError::key(KeePassKeyError{KeePassKeyError::Kind::IncorrectKey}); }

// One component is the composite key itself; several are hashed together.
Result<SecureBytes, KeePassOpenError> composite_key(const KeePassKey& key) {
  auto components = compose_keepass_key(key);
  if (!components) return fail(KeePassOpenError::key(components.error()));
  if (components->size() != 1) return keepass_composite_key(*components);
  return std::move(components->front());
}

Result<SecureBytes, KeePassOpenError> master_key(const KdbHeader& header, const SecureBytes& composite) {
  // A lone component of another length (an XML key file's data can have any)
  // cannot be transformed: refused as the derivation's length error.
  if (composite.size() != 32) return fail(KeePassOpenError::cryptography(KeePassCryptoError::invalid_length()));
  const KeePassKdfEngine kdf = make_keepass_kdf(AesKdf{
      std::vector<std::uint8_t>(header.transform_seed.begin(), header.transform_seed.end()), header.transform_rounds});
  auto transformed = kdf.transform_key(std::span<const std::uint8_t, 32>(composite.data(), 32));
  if (!transformed) return fail(KeePassOpenError::cryptography(transformed.error()));
  crypto::Sha256Stream hash;
  hash.update(header.master_seed);
  hash.update(*transformed);
  return hash.finish_secret();
}

Result<KeePassOuterCipher, KeePassOpenError> cipher_of(std::uint32_t flags) {
  if ((flags & kKdbFlagAes) != 0) return KeePassOuterCipher::Aes256;
  if ((flags & kKdbFlagTwofish) != 0) return KeePassOuterCipher::Twofish;
  return fail(KeePassOpenError::kdb1(KdbFormatError::invalid_fixed_cipher_id(flags)));
}

Result<SecureBytes, KeePassOpenError> decrypt_body(KeePassOuterCipher cipher, const SecureBytes& key,
                                                   const KdbHeader& header, std::span<const std::uint8_t> body) {
  auto decryptor = make_outer_cipher(cipher, key, header.encryption_iv);
  if (!decryptor) return fail(KeePassOpenError::cryptography(decryptor.error()));
  auto plain = decryptor->decrypt(body);
  if (plain) return std::move(*plain);
  // Whole blocks that do not end in valid padding are what a wrong key
  // produces; only a body of no blocks or broken blocks is a padding failure.
  const bool whole_blocks = !body.empty() && body.size() % 16 == 0;
  if (whole_blocks && plain.error().kind == KeePassCryptoError::Kind::InvalidPadding) return fail(incorrect_key());
  return fail(KeePassOpenError::cryptography(plain.error()));
}

KeePassDatabaseConfig kdb_config(const KdbHeader& header, KeePassOuterCipher cipher) {
  KeePassDatabaseConfig config;
  config.version = KeePassVersion{KeePassVersion::Kind::Kdb1, static_cast<std::uint16_t>(header.version & 0xFFFF)};
  config.outer_cipher = cipher;
  config.compression = KeePassCompression::None;
  config.inner_stream = KeePassInnerStream::None;
  config.kdf = AesKdf{std::vector<std::uint8_t>(header.transform_seed.begin(), header.transform_seed.end()),
                      header.transform_rounds};
  return config;
}

}  // namespace

Result<KeePassDatabase, KeePassOpenError> open_kdb(std::span<const std::uint8_t> file, const KeePassKey& key,
                                                   const ServiceContext& context) {
  const auto header = read_kdb_header(file);
  if (!header) return fail(KeePassOpenError::unexpected_eof());

  auto composite = composite_key(key);
  if (!composite) return fail(std::move(composite.error()));
  auto master = master_key(*header, *composite);
  if (!master) return fail(std::move(master.error()));
  const auto cipher = cipher_of(header->flags);
  if (!cipher) return fail(cipher.error());

  auto plain = decrypt_body(*cipher, *master, *header, file.subspan(kKdbHeaderSize));
  if (!plain) return fail(std::move(plain.error()));
  // The body ends with a count of further bytes to drop; a well-formed body
  // ends in the zero size of an end field, so it is usually 0.
  if (plain->empty() || plain->back() > plain->size()) return fail(KeePassOpenError::unexpected_eof());
  const auto content = std::span<const std::uint8_t>(*plain).first(plain->size() - plain->back());
  if (!crypto::constant_time_equal(crypto::sha256(content), header->content_hash)) return fail(incorrect_key());

  UuidBytes root{};
  if (!context.random.fill(root)) throw KeePassInvariantError("the random source failed");
  KeePassDatabase db =
      new_keepass_database_with_config(kdb_config(*header, *cipher), GroupId{uuid_v4_from_random(root)});
  KeePassGroup& root_group = resolve_group_mut(root_group_mut(db));
  root_group.name.assign("Root");
  root_group.times = new_keepass_times(context.now);

  ByteReader reader(content);
  auto groups = read_kdb_groups(db, header->group_count, reader, context);
  // A database given up half-read wipes its texts as it is released.
  if (!groups) return fail(std::move(groups.error()));
  auto entries = read_kdb_entries(db, *groups, header->entry_count, reader, context);
  if (!entries) return fail(std::move(entries.error()));
  return db;
}

}  // namespace tolvane::keepass
