/*
 * Builds and edits the database held in flat maps. Handles carry a database pointer and an id, and
 * the resolve functions turn them into records by lookup, throwing when the record is missing. The
 * tree is stored twice, as a parent id in the child and as an id list in the parent group, so the
 * add functions write both sides. Attachments are likewise linked both ways, by names in entry
 * versions and by an owner set on the attachment, and the removal functions take the names away
 * before the data is released.
 */
#include "keepass/db/database.hpp"

#include <algorithm>

namespace tolvane::keepass {
namespace {

// Because it never returns, callers may dereference an iterator straight after the check that
// calls it.
[[noreturn]] void invariant_stop(const char* message) { throw KeePassInvariantError(message); }

// Throws on a failed draw, so the zero-filled buffer is never turned into an identifier.
UuidBytes draw_uuid(RandomSource& random) {
  UuidBytes raw{};
  if (!random.fill(raw)) invariant_stop("the random source failed");
  return uuid_v4_from_random(raw);
}

// The reference points into the map node, so it survives later insertions into db.groups but not
// the erasure of that group.
KeePassGroup& group_or_stop(KeePassDatabase& db, const GroupId& id, const char* message) {
  const auto it = db.groups.find(id);
  if (it == db.groups.end()) invariant_stop(message);
  return it->second;
}

// The record of one version: the current entry, or its history version n.
template <class Db>
auto& entry_version_or_stop(Db& db, const EntryId& id, std::optional<std::size_t> history) {
  // Being a template on Db, the one body serves const and mutable databases, and the result is
  // const when the database is. Versions are indexed from 0: with two history versions, 0 and 1
  // resolve while 2 stops, as does any index when the history list is absent.
  const auto it = db.entries.find(id);
  if (it == db.entries.end()) invariant_stop("Entry not found");
  auto& current = it->second;
  if (!history) return current;
  if (!current.history || *history >= current.history->size()) invariant_stop("Entry not found");
  return (*current.history)[*history];
}

// Removes every name of the record that maps to `id`.
void erase_names_of(KeePassEntry& record, AttachmentId id) {
  // Several names in one record may map to the same id, so the whole map is scanned instead of
  // stopping at the first match.
  std::erase_if(record.attachments, [id](const auto& named) { return named.second == id; });
}

// Every version of the entry stops naming `id`.
void erase_names_in_all_versions(KeePassEntry& current, AttachmentId id) {
  erase_names_of(current, id);
  if (current.history) {
    for (auto& version : *current.history) erase_names_of(version, id);
  }
}

}  // namespace

std::string format_duplicate_group_id_error(const DuplicateGroupIdError& error) {
  return "a group with ID " + format_uuid(error.id.uuid) + " already exists in the database";
}

std::string format_duplicate_entry_id_error(const DuplicateEntryIdError& error) {
  return "an entry with ID " + format_uuid(error.id.uuid) + " already exists in the database";
}

KeePassDatabase new_keepass_database(GroupId root) { return new_keepass_database_with_config({}, root); }

// The root goes into the group map without a parent, so root handles resolve at once. Handles
// store the address of the database, so take them after the returned value has reached its final
// place; one made earlier would not follow a move.
KeePassDatabase new_keepass_database_with_config(KeePassDatabaseConfig config, GroupId root) {
  KeePassDatabase db;
  db.config = std::move(config);
  db.root = root;
  db.groups.emplace(root, new_keepass_group(root, std::nullopt));
  return db;
}

GroupRef root_group_ref(const KeePassDatabase& db) { return {&db, db.root}; }
GroupMut root_group_mut(KeePassDatabase& db) { return {&db, db.root}; }

Result<GroupMut, DuplicateGroupIdError> add_group_with_id(GroupMut parent, GroupId id) {
  KeePassDatabase& db = *parent.db;
  // Resolved before the duplicate check, so a stale parent handle throws even when the id is taken
  // as well.
  KeePassGroup& holder = group_or_stop(db, parent.id, "GroupMut points to a non-existing group");
  if (db.groups.count(id) != 0) return fail(DuplicateGroupIdError{id});
  KeePassGroup group = new_keepass_group(id, parent.id);
  // Insert first: if the map cannot grow, the parent's list is left as it was.
  db.groups.emplace(id, std::move(group));
  // The emplace above may rehash the map, but unordered_map keeps references to elements valid, so
  // holder can still be used here.
  holder.children.insert(id);
  return GroupMut{&db, id};
}

// Follows the same order as add_group_with_id: resolve the group, reject a taken id, store the
// record, then list it in the group. The check covers the ids in db.entries, not the
// deleted_objects map.
Result<EntryMut, DuplicateEntryIdError> add_entry_with_id(GroupMut group, EntryId id) {
  KeePassDatabase& db = *group.db;
  KeePassGroup& holder = group_or_stop(db, group.id, "GroupMut points to a non-existing group");
  if (db.entries.count(id) != 0) return fail(DuplicateEntryIdError{id});
  db.entries.emplace(id, new_keepass_entry(id, group.id));
  holder.entries.insert(id);
  return EntryMut{&db, id, std::nullopt};
}

GroupMut add_group(GroupMut parent, RandomSource& random) {
  auto added = add_group_with_id(parent, GroupId{draw_uuid(random)});
  // A collision is treated as a broken invariant and not retried, which lets this function return
  // a plain handle instead of a Result.
  if (!added) invariant_stop("fresh v4 UUID cannot collide with an existing group identifier");
  return *added;
}

EntryMut add_entry(GroupMut group, RandomSource& random) {
  auto added = add_entry_with_id(group, EntryId{draw_uuid(random)});
  if (!added) invariant_stop("fresh v4 UUID cannot collide with an existing entry identifier");
  return *added;
}

const KeePassGroup& resolve_group_ref(GroupRef handle) {
  const auto it = handle.db->groups.find(handle.id);
  if (it == handle.db->groups.end()) invariant_stop("GroupRef points to a non-existing group");
  return it->second;
}

KeePassGroup& resolve_group_mut(GroupMut handle) {
  return group_or_stop(*handle.db, handle.id, "GroupMut points to a non-existing group");
}

const KeePassEntry& resolve_entry_ref(EntryRef handle) {
  return entry_version_or_stop(*handle.db, handle.id, handle.history);
}

KeePassEntry& resolve_entry_mut(EntryMut handle) {
  return entry_version_or_stop(*handle.db, handle.id, handle.history);
}

const KeePassAttachment& resolve_attachment_ref(AttachmentRef handle) {
  const auto it = handle.db->attachments.find(handle.id);
  if (it == handle.db->attachments.end()) invariant_stop("AttachmentRef points to non-existent attachment");
  return it->second;
}

// Handles come out in the order the children were inserted. The listed ids are not looked up here;
// one without a record would stop later, when its handle is resolved. The result is a snapshot, so
// groups added afterwards do not appear in it.
std::vector<GroupRef> list_group_children(GroupRef group) {
  const KeePassGroup& g = resolve_group_ref(group);
  std::vector<GroupRef> out;
  out.reserve(g.children.size());
  for (const GroupId& id : g.children.items()) out.push_back({group.db, id});
  return out;
}

std::vector<EntryRef> list_group_entries(GroupRef group) {
  const KeePassGroup& g = resolve_group_ref(group);
  std::vector<EntryRef> out;
  out.reserve(g.entries.size());
  for (const EntryId& id : g.entries.items()) out.push_back({group.db, id, std::nullopt});
  return out;
}

// The bound is tested twice because the given handle may itself name a history version: first
// against the list of the resolved record, then against that of the current entry, which the
// returned handle indexes. With three versions in both lists, n = 2 gives a handle and n = 3 gives
// nothing.
std::optional<EntryRef> get_history_entry(EntryRef entry, std::size_t n) {
  const KeePassEntry& record = resolve_entry_ref(entry);
  if (!record.history || n >= record.history->size()) return std::nullopt;
  // The handle names history version n of the current entry.
  const KeePassEntry& current = resolve_entry_ref({entry.db, entry.id, std::nullopt});
  if (!current.history || n >= current.history->size()) return std::nullopt;
  return EntryRef{entry.db, entry.id, n};
}

std::vector<std::pair<SecureString, AttachmentId>> iter_entry_attachments(EntryRef entry) {
  const KeePassEntry& record = resolve_entry_ref(entry);
  std::vector<std::pair<SecureString, AttachmentId>> pairs;
  pairs.reserve(record.attachments.size());
  for (const auto& [name, id] : record.attachments) pairs.emplace_back(name.clone(), id);
  return pairs;
}

std::optional<GroupRef> find_recycle_bin_group(const KeePassDatabase& db) {
  if (!db.meta.recycle_bin_uuid) return std::nullopt;
  const GroupId id{*db.meta.recycle_bin_uuid};
  // A UUID in the metadata that matches no group yields nothing instead of stopping, unlike a
  // handle whose group is missing.
  if (db.groups.count(id) == 0) return std::nullopt;
  return GroupRef{&db, id};
}

AttachmentId add_entry_attachment(EntryMut entry, SecureString name, KeePassAttachmentData data) {
  KeePassDatabase& db = *entry.db;
  KeePassEntry& record = resolve_entry_mut(entry);  // stops before anything changes
  // Counts up from 0 to the first gap: with ids 0, 1 and 3 in use the new one is 2. Ids are
  // therefore reused after a removal, which is why no name may go on mapping to a released id.
  AttachmentId id = 0;
  while (db.attachments.count(id) != 0) ++id;
  KeePassAttachment attachment;
  attachment.id = id;
  attachment.data = std::move(data);
  // The owner is recorded without a history index even when the handle names a history version;
  // the removal functions match on the entry id and clear all its versions, so they still find the
  // name.
  attachment.owners.insert(EntryVersion{entry.id, std::nullopt});
  db.attachments.emplace(id, std::move(attachment));
  // When the name already exists, try_emplace changes nothing and slot points at the old mapping,
  // which still holds the previous id.
  auto [slot, inserted] = record.attachments.try_emplace(std::move(name), id);
  if (!inserted) {
    const AttachmentId previous = slot->second;
    // The name must point to the new id before the previous one is removed, since that removal
    // erases names mapping to the previous id and would take this one with them.
    slot->second = id;
    if (previous != id) remove_entry_attachment(entry, previous);
  }
  return id;
}

void remove_entry_attachment(EntryMut entry, AttachmentId id) {
  KeePassDatabase& db = *entry.db;
  resolve_entry_mut(entry);  // the handle must name an existing version
  // The history list is read from the current record, so a handle to a history version is widened
  // to the current entry here.
  KeePassEntry& current = resolve_entry_mut({entry.db, entry.id, std::nullopt});
  // The entry as a whole: no version of it may go on naming the attachment
  // once its ownership is dropped.
  erase_names_in_all_versions(current, id);
  const auto it = db.attachments.find(id);
  // An id without a stored attachment is not an error here: its names are already gone and there
  // is no ownership to drop.
  if (it == db.attachments.end()) return;
  auto& owners = it->second.owners;
  for (auto o = owners.begin(); o != owners.end();) {
    // Ownership is matched by entry id, whatever version was recorded. If entry A owns the
    // attachment as current and as version 0 and entry B also owns it, both records of A go and B
    // keeps the data alive. Erasing returns the next iterator, so the loop must not advance again.
    o = o->entry == entry.id ? owners.erase(o) : std::next(o);
  }
  if (owners.empty()) remove_attachment(db, id);
}

// Called from remove_entry_attachment with no owners left, it skips the loop and just erases the
// record. Called directly, it first takes the names out of the owning entries; an unknown id
// throws.
void remove_attachment(KeePassDatabase& db, AttachmentId id) {
  const auto it = db.attachments.find(id);
  if (it == db.attachments.end()) invariant_stop("Attachment not found");
  const std::vector<EntryVersion> owners(it->second.owners.begin(), it->second.owners.end());
  for (const EntryVersion& owner : owners) {
    const auto e = db.entries.find(owner.entry);
    if (e == db.entries.end()) invariant_stop("Entry not found");
    // Every version of an owning entry, not only the recorded one: an
    // attachment added through a history handle is recorded as owned by the
    // current version.
    erase_names_in_all_versions(e->second, id);
  }
  // The iterator is still valid because the loop changes entries and leaves the attachment map
  // alone.
  db.attachments.erase(it);  // the data wipes itself as it is released
}

}  // namespace tolvane::keepass
