/*
 * Picks the reader for a KeePass file from its version and makes sure the key is released whatever
 * the outcome.
 */
#include "keepass/format/version.hpp"
#include "keepass/kdb/open_kdb.hpp"
#include "keepass/kdbx/kdbx.hpp"
#include "keepass/xml/stage.hpp"

namespace tolvane::keepass {
namespace {

Result<KeePassDatabase, KeePassOpenError> open_by_version(std::span<const std::uint8_t> bytes, const KeePassKey& key,
                                                          const ServiceContext& context) {
  auto version = probe_keepass_version(bytes);
  if (!version) return fail(KeePassOpenError::version(version.error()));
  switch (version->kind) {
    case KeePassVersion::Kind::Kdb1: return open_kdb(bytes, key, context);
    // This version is recognised but has no reader, so it gets its own error instead of a
    // version-probe failure.
    case KeePassVersion::Kind::Kdbx2: return fail(KeePassOpenError::unsupported_version());
    case KeePassVersion::Kind::Kdbx3: return open_kdbx3(bytes, key);
    // Leaves the switch for the KDBX 4 path below.
    case KeePassVersion::Kind::Kdbx4: break;
  }
  auto payload = decrypt_kdbx4(bytes, key);
  if (!payload) return fail(std::move(payload).error());
  auto db = parse_kdbx_xml(payload->xml(), payload->binaries, payload->inner_stream);
  // Done before the parse result is tested, so the pool is wiped on success and on failure alike.
  wipe_binary_pool(payload->binaries);
  if (!db) return fail(KeePassOpenError::kdbx4(Kdbx4Error{Kdbx4Error::Kind::Xml, std::move(db).error()}));
  db->config = std::move(payload->config);
  return std::move(*db);
}

}  // namespace

Result<KeePassDatabase, KeePassOpenError> open_keepass_database(std::span<const std::uint8_t> bytes, KeePassKey key,
                                                                const ServiceContext& context) {
  // The readers only borrow the key, so it must stay intact until this call returns.
  auto result = open_by_version(bytes, key, context);
  release_keepass_key(std::move(key));
  return result;
}

}  // namespace tolvane::keepass
