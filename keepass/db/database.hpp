#pragma once
// The in-memory KeePass database: a flat store of groups, entries and
// attachments keyed by identifier, the tree expressed by identifier lists.
// Callers hold handles (database plus identifier) and resolve them on each use.
//
// A handle is valid while its database lives. Read handles may be held
// together; while a write handle is in use no other handle of the same database
// may be used. A handle whose record is missing is a broken invariant: the
// operation stops with KeePassInvariantError, which the request boundary
// answers as an internal failure.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "keepass/db/attachment.hpp"
#include "keepass/db/entry.hpp"
#include "keepass/db/group.hpp"
#include "keepass/db/ids.hpp"
#include "keepass/db/meta.hpp"
#include "support/random_source.hpp"
#include "support/result.hpp"

namespace tolvane::keepass {

class KeePassInvariantError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

struct KeePassDatabase {
  KeePassDatabaseConfig config;
  KeePassMeta meta;
  GroupId root;
  KeyedMap<GroupId, KeePassGroup> groups;
  KeyedMap<EntryId, KeePassEntry> entries;  // current versions only
  KeyedMap<AttachmentId, KeePassAttachment> attachments;
  KeyedMap<UuidBytes, KeePassCustomIcon> custom_icons;
  KeyedMap<UuidBytes, std::optional<UtcDateTime>> deleted_objects;
};

struct GroupRef {
  const KeePassDatabase* db;
  GroupId id;
};
struct GroupMut {
  KeePassDatabase* db;
  GroupId id;
};
struct EntryRef {
  const KeePassDatabase* db;
  EntryId id;
  std::optional<std::size_t> history;  // absent: the current version
};
struct EntryMut {
  KeePassDatabase* db;
  EntryId id;
  std::optional<std::size_t> history;
};
struct AttachmentRef {
  const KeePassDatabase* db;
  AttachmentId id;
};

struct DuplicateGroupIdError {
  GroupId id;
};
struct DuplicateEntryIdError {
  EntryId id;
};
// "a group with ID <uuid> already exists in the database", and the entry form.
std::string format_duplicate_group_id_error(const DuplicateGroupIdError& error);
std::string format_duplicate_entry_id_error(const DuplicateEntryIdError& error);

// Construction.
KeePassDatabase new_keepass_database(GroupId root);
KeePassDatabase new_keepass_database_with_config(KeePassDatabaseConfig config, GroupId root);

// Handles on a database's root.
GroupRef root_group_ref(const KeePassDatabase& db);
GroupMut root_group_mut(KeePassDatabase& db);

// Changing the tree. A duplicate id changes nothing.
Result<GroupMut, DuplicateGroupIdError> add_group_with_id(GroupMut parent, GroupId id);
Result<EntryMut, DuplicateEntryIdError> add_entry_with_id(GroupMut group, EntryId id);
// A fresh random version-4 UUID drawn from `random`; a failed draw stops with
// KeePassInvariantError.
GroupMut add_group(GroupMut parent, RandomSource& random);
EntryMut add_entry(GroupMut group, RandomSource& random);

// Reading.
const KeePassGroup& resolve_group_ref(GroupRef handle);
KeePassGroup& resolve_group_mut(GroupMut handle);
const KeePassEntry& resolve_entry_ref(EntryRef handle);
KeePassEntry& resolve_entry_mut(EntryMut handle);
const KeePassAttachment& resolve_attachment_ref(AttachmentRef handle);
std::vector<GroupRef> list_group_children(GroupRef group);
std::vector<EntryRef> list_group_entries(GroupRef group);
// History version n of the same entry id; nothing when the resolved record has
// no history list or n is not below its length.
std::optional<EntryRef> get_history_entry(EntryRef entry, std::size_t n);
// (name, id) pairs of the resolved record, the names cloned, in no defined
// order.
std::vector<std::pair<SecureString, AttachmentId>> iter_entry_attachments(EntryRef entry);
// The group named by meta RecycleBinUUID when present and existing; the
// RecycleBinEnabled flag is the caller's business.
std::optional<GroupRef> find_recycle_bin_group(const KeePassDatabase& db);

// Attachments.
//
// add_entry_attachment stores the data under the lowest free id, owned by the
// entry (recorded as its current version), and maps the name to it in the
// handle's version; an id the name named before is removed from the entry.
AttachmentId add_entry_attachment(EntryMut entry, SecureString name, KeePassAttachmentData data);
// The entry as a whole (every version of it) stops naming the attachment and
// stops owning it; with no owner left the attachment is released.
void remove_entry_attachment(EntryMut entry, AttachmentId id);
// Every version of every owning entry stops naming the attachment, then it
// leaves the database and its bytes are wiped.
void remove_attachment(KeePassDatabase& db, AttachmentId id);

}  // namespace tolvane::keepass
