#pragma once
// The group and entry records of a decrypted version-1 database: runs of
// fields (16-bit type, 32-bit size, data), each record closed by the field of
// type 0xFFFF with size 0. Groups come first, then entries.

#include <cstdint>
#include <span>

#include "keepass/db/database.hpp"
#include "keepass/format/open_error.hpp"
#include "support/byte_cursor.hpp"
#include "support/result.hpp"
#include "support/secure_memory.hpp"
#include "support/service_context.hpp"

namespace tolvane::keepass {

// Group numbers of the records read so far to the groups made for them; 0 is
// the root.
using KdbGroupMap = KeyedMap<std::uint32_t, GroupId>;

// Text of a field: UTF-8 with each ill-formed part as U+FFFD, then every U+0000
// at the end removed (those inside stay).
SecureString decode_kdb_text(std::span<const std::uint8_t> bytes);

// Reads `count` group records from `content` into `db`, each under the group
// most recently placed one level up (level 0 and a first level 1 under the
// root). A repeated group number moves to the later group; both groups stay.
// The reader is left after the last group record. New groups and entries
// draw their identifiers from the context's random source; the time fields of
// the records are skipped, and every new group and entry takes the times of a
// record made at the context's clock reading (new_keepass_times).
Result<KdbGroupMap, KeePassOpenError> read_kdb_groups(KeePassDatabase& db, std::uint32_t count, ByteReader& content,
                                                      const ServiceContext& context);

// Reads `count` entry records from `content` into the groups their numbers
// name. An entry's attachment is its name and data fields taken together, in
// either order; a name or data left alone at the record's end is dropped, and
// so is a pair of an empty name and no data (what writers put into entries
// without an attachment).
Status<KeePassOpenError> read_kdb_entries(KeePassDatabase& db, const KdbGroupMap& groups, std::uint32_t count,
                                          ByteReader& content, const ServiceContext& context);

}  // namespace tolvane::keepass
