#pragma once
// Opening a version-1 (KDB) database: the fixed header, the key derivation,
// the decryption and content-hash check, then the group and entry records.

#include <cstdint>
#include <span>

#include "keepass/db/database.hpp"
#include "keepass/format/key.hpp"
#include "keepass/format/open_error.hpp"
#include "support/result.hpp"
#include "support/service_context.hpp"

namespace tolvane::keepass {

// `file` is the whole file, signature included (the caller has probed it).
// The key is only read; wiping it stays the caller's business. Every secret
// made on the way (components, derived keys, the decrypted body) is zeroed
// before it is released, on failure paths too. The root group and every group
// and entry get identifiers drawn from the context's random source and the
// times of records made at its clock reading.
Result<KeePassDatabase, KeePassOpenError> open_kdb(std::span<const std::uint8_t> file, const KeePassKey& key,
                                                   const ServiceContext& context);

}  // namespace tolvane::keepass
