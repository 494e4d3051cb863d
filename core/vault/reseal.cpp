/*
 * Works out the next record list for an edited document: unchanged entities keep their stored
 * revision, new or changed ones are sealed, and those that left become tombstones. The outcome is
 * a plan, ResealedRecords, whose entries index either the old list or the plan's own sealed
 * revisions. Its ids are views into the old records, the record map or the plan, so records and
 * map must stay untouched until the plan is used. Then take_resealed_list moves the revisions out,
 * return_kept_records can undo that, and install_resealed_payloads brings the map up to date.
 */
#include "core/vault/reseal.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/vault/record_revision.hpp"

namespace tolvane::core {
namespace {

bool same_float_bytes(double a, double b) {
  const bool fa = std::isfinite(a);
  const bool fb = std::isfinite(b);
  if (!fa || !fb) return !fa && !fb;  // both write as null
  // The writer gives the shortest text that reads back to the same bits, so
  // equal texts mean equal bits (and 0.0 differs from -0.0).
  return std::memcmp(&a, &b, sizeof a) == 0;
}

bool is_null_text(const JsonValue& v) { return v.is_null() || (v.is_float() && !std::isfinite(*v.as_float())); }

// Whether the compact writer gives `a` and `b` the same bytes.
bool same_json_bytes(const JsonValue& a, const JsonValue& b) {
  // Has to come before the comparison of kinds: a null and a NaN differ in kind yet write the same
  // text.
  if (is_null_text(a) || is_null_text(b)) return is_null_text(a) && is_null_text(b);
  // Values of different kinds count as different without a further look, so 3 and 3.0 differ and
  // entity_unchanged has the record sealed anew.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case JsonValue::Kind::Bool: return *a.as_bool() == *b.as_bool();
    case JsonValue::Kind::Unsigned: return *a.as_unsigned() == *b.as_unsigned();
    case JsonValue::Kind::Negative: return *a.as_negative() == *b.as_negative();
    case JsonValue::Kind::Float: return same_float_bytes(*a.as_float(), *b.as_float());
    case JsonValue::Kind::String: return a.as_string()->view() == b.as_string()->view();
    case JsonValue::Kind::Array: {
      const JsonArray& x = *a.as_array();
      const JsonArray& y = *b.as_array();
      // The sizes are compared first because this form of std::equal reads as many elements from y
      // as x has.
      return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), same_json_bytes);
    }
    case JsonValue::Kind::Object: {
      const JsonObject& x = *a.as_object();
      const JsonObject& y = *b.as_object();
      // Walking both objects in step is enough, since JsonObject keeps its members sorted: equal
      // objects have the same name at each position, whatever order they were set in.
      return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), [](const auto& m, const auto& n) {
               return m.first.view() == n.first.view() && same_json_bytes(m.second, n.second);
             });
    }
    // Two nulls were already settled by the first test; the case is here to complete the switch.
    case JsonValue::Kind::Null: return true;
    case JsonValue::Kind::Written: return a.as_written()->text.view() == b.as_written()->text.view();
  }
  return false;
}

// An entity of the document, read in place (the metadata object is built).
struct Entity {
  // The views and the pointer own nothing: the document, and the metadata value built by the
  // caller, must outlive the entity.
  std::string_view type;
  std::string_view id;
  const JsonValue* data;
};

// A tombstone is never unchanged, so an entity that comes back is sealed again with the
// tombstone's revision as its parent. A payload of another schema version, or a live one with a
// deletedAt, is sealed anew as well, even when its data is the same.
bool entity_unchanged(const RecordPayloadV3& old, const Entity& e) {
  return old.schema_version == kRecordSchemaVersion && old.entity_type.view() == e.type &&
         old.entity_id.view() == e.id && !old.deleted && !old.deleted_at && old.data &&
         same_json_bytes(*old.data, *e.data);
}

// An entity without a textual updatedAt of its own takes the document's time.
std::string_view entity_timestamp(const Entity& e, std::string_view document_updated_at) {
  if (const JsonValue* at = e.data->find("updatedAt"); at != nullptr && at->is_string()) return at->as_string()->view();
  return document_updated_at;
}

// Records are listed by record id, so the document's own order of items and folders survives only
// in these two arrays. Moving an item therefore changes the metadata record and leaves the item's
// record alone.
JsonValue metadata_data(const TolvaneVaultPlaintext& document, std::span<const std::string_view> item_ids,
                        std::span<const std::string_view> folder_ids) {
  auto texts = [](std::span<const std::string_view> ids) {
    JsonArray out;
    out.reserve(ids.size());
    for (std::string_view id : ids) out.emplace_back(id);
    return JsonValue(std::move(out));
  };
  JsonObject data;
  data.set("id", JsonValue(document.id.clone()));
  data.set("createdAt", JsonValue(document.created_at.clone()));
  data.set("updatedAt", JsonValue(document.updated_at.clone()));
  data.set("itemOrder", texts(item_ids));
  data.set("folderOrder", texts(folder_ids));
  return JsonValue(std::move(data));
}

struct PairHash {
  // A collision costs only time, because the map still compares both strings of the pair.
  std::size_t operator()(const std::pair<std::string_view, std::string_view>& p) const noexcept {
    const std::size_t h = std::hash<std::string_view>{}(p.first);
    return h ^ (std::hash<std::string_view>{}(p.second) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
};

// Must order ids the same way as records_in_reseal_form and the binary search of the narrower
// reseal, which both expect the list this order produces.
bool by_record_id(const ResealedRecords::Entry& a, const ResealedRecords::Entry& b) {
  return a.record_id < b.record_id;
}

// Seals the new revisions of one reseal into `out`, signed by `signer`;
// computed identifiers are kept in `out` too.
class Sealer {
 public:
  Sealer(const RootKey& root_key, std::string_view vault_id, const DeviceIdentity& signer, std::string_view now,
         RandomSource& random, ResealedRecords& out)
      : root_key_(root_key), vault_id_(vault_id), signer_(signer), now_(now), random_(random), out_(out) {}

  // The HMAC identifier of an entity, its key derived at the first use.
  Result<std::string_view, CoreError> record_id_of(std::string_view type, std::string_view id) {
    if (!id_key_) {
      auto key = RecordIdKey::derive(root_key_, vault_id_);
      if (!key) return fail(key.error());
      id_key_.emplace(std::move(*key));
    }
    auto computed = id_key_->record_id(type, id);
    if (!computed) return fail(computed.error());
    // Each text gets its own allocation because views of it are handed out: when new_ids grows,
    // the pointers move and the texts stay where they are.
    out_.new_ids.push_back(std::make_unique<SecureString>(std::move(*computed)));
    return out_.new_ids.back()->view();
  }

  // The entity's data as the revision after `parent` (none for a new record).
  Result<ResealedRecords::Entry, CoreError> seal_entity(std::string_view record_id, const RecordRevisionV3* parent,
                                                        const Entity& e) {
    // The data is cloned, so the payload that later goes into the record map does not depend on
    // the document.
    return seal(record_id, parent, entity_timestamp(e, now_),
                {kRecordSchemaVersion, SecureString(e.type), SecureString(e.id), false, std::nullopt, e.data->clone()});
  }

  // A tombstone for a live record whose entity left the document.
  Result<ResealedRecords::Entry, CoreError> seal_tombstone(std::string_view record_id, const RecordRevisionV3& parent,
                                                           const RecordPayloadV3& old) {
    // The document's time serves both as the revision's timestamp and as deletedAt. Type and id
    // are kept, so the record id still matches when the tombstone is opened, while the data is
    // dropped.
    return seal(
        record_id, &parent, now_,
        {kRecordSchemaVersion, old.entity_type.clone(), old.entity_id.clone(), true, SecureString(now_), std::nullopt});
  }

 private:
  Result<ResealedRecords::Entry, CoreError> seal(std::string_view record_id, const RecordRevisionV3* parent,
                                                 std::string_view timestamp, RecordPayloadV3 payload) {
    // A new record has no parent; otherwise the new revision names the stored one it replaces.
    std::optional<SecureString> parent_id;
    if (parent) parent_id = parent->revision_id.clone();
    auto sealed = seal_record_revision(root_key_, vault_id_, signer_, record_id, std::move(parent_id), timestamp,
                                       payload, random_);
    if (!sealed) return fail(sealed.error());
    out_.sealed.push_back(std::move(*sealed));
    out_.payloads.push_back(std::move(payload));
    // sealed and payloads grow together, one element each per success, so a single index serves
    // both: the third revision sealed has index 2 in either list. A failed seal adds to neither.
    return ResealedRecords::Entry{record_id, false, out_.sealed.size() - 1};
  }

  // Apart from id_key_, the members borrow: root key, signer, random source, output and the texts
  // behind the views must outlive the sealer.
  const RootKey& root_key_;
  std::string_view vault_id_;
  const DeviceIdentity& signer_;
  std::string_view now_;
  RandomSource& random_;
  ResealedRecords& out_;
  std::optional<RecordIdKey> id_key_;
};

// The ids come in the order of the map, which is by record and not the document's order;
// tombstones are left out.
std::vector<SecureString> live_ids_of_type(const RecordMap& map, std::string_view type) {
  std::vector<SecureString> out;
  for (const auto& [record_id, payload] : map) {
    if (!payload.deleted && payload.entity_type.view() == type) out.push_back(payload.entity_id.clone());
  }
  return out;
}

}  // namespace

bool same_payload_bytes(const RecordPayloadV3& a, const RecordPayloadV3& b) {
  if (a.schema_version != b.schema_version || a.entity_type != b.entity_type || a.entity_id != b.entity_id ||
      a.deleted != b.deleted || a.deleted_at != b.deleted_at || a.data.has_value() != b.data.has_value())
    return false;
  // Both sides have data or neither does by this point, so b.data can be read whenever a.data is
  // there.
  return !a.data || same_json_bytes(*a.data, *b.data);
}

// The views point into `values`, and ids[i] belongs to values[i]; the reseal functions use that to
// pair each id with its data. One entry that is not an object, or whose id is missing, empty or
// not a string, fails the whole call, while an empty array gives an empty list.
Result<std::vector<std::string_view>, CoreError> collect_entity_ids(const JsonArray& values) {
  std::vector<std::string_view> ids;
  ids.reserve(values.size());
  for (const JsonValue& v : values) {
    const JsonValue* id = v.is_object() ? v.find("id") : nullptr;
    if (id == nullptr || !id->is_string() || id->as_string()->empty()) return fail(CoreError::corrupt_vault());
    ids.push_back(id->as_string()->view());
  }
  return ids;
}

std::vector<SecureString> live_item_ids(const RecordMap& record_map) { return live_ids_of_type(record_map, "item"); }
std::vector<SecureString> live_folder_ids(const RecordMap& record_map) {
  return live_ids_of_type(record_map, "folder");
}

// The full reseal compares every entity of the document with the map and changes none of its
// inputs but the random source. Suppose the map holds items A and B, and the document has an
// edited A and a new C: A is sealed with its old revision as parent, C without a parent, and B
// gets a tombstone. A stored revision that neither the document nor the map knows gets no entry.
Result<ResealedRecords, CoreError> reseal_vault_records(const TolvaneVaultPlaintext& document, const RootKey& root_key,
                                                        std::string_view vault_id, const DeviceIdentity& signer,
                                                        std::span<const RecordRevisionV3> records,
                                                        const RecordMap& record_map, RandomSource& random) {
  // The revision index: where the list names a recordId twice, the later counts.
  std::unordered_map<std::string_view, std::size_t> stored;
  stored.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) stored[records[i].record_id.view()] = i;

  auto item_ids = collect_entity_ids(document.items);
  if (!item_ids) return fail(item_ids.error());
  auto folder_ids = collect_entity_ids(document.folders);
  if (!folder_ids) return fail(folder_ids.error());

  const JsonValue metadata = metadata_data(document, *item_ids, *folder_ids);
  std::vector<Entity> entities;
  entities.reserve(2 + item_ids->size() + folder_ids->size());
  // Metadata and settings share the document's id; the type alone keeps their record ids apart.
  entities.push_back({"metadata", document.id.view(), &metadata});
  entities.push_back({"settings", document.id.view(), &document.settings});
  for (std::size_t i = 0; i < item_ids->size(); ++i) entities.push_back({"item", (*item_ids)[i], &document.items[i]});
  for (std::size_t i = 0; i < folder_ids->size(); ++i) {
    entities.push_back({"folder", (*folder_ids)[i], &document.folders[i]});
  }

  // An identifier the map already holds for an entity stands in for the HMAC:
  // opening checked that it is the HMAC of the payload's type and id.
  std::unordered_map<std::pair<std::string_view, std::string_view>, RecordMap::const_iterator, PairHash> known;
  known.reserve(record_map.size());
  for (auto it = record_map.begin(); it != record_map.end(); ++it) {
    known.emplace(std::pair(it->second.entity_type.view(), it->second.entity_id.view()), it);
  }

  ResealedRecords out;
  // Enough for the worst case: one entry for each entity and one for each map record that no
  // entity claimed.
  out.entries.reserve(entities.size() + record_map.size());
  Sealer sealer{root_key, vault_id, signer, document.updated_at.view(), random, out};
  std::unordered_set<std::string_view> seen;
  seen.reserve(entities.size());

  for (const Entity& e : entities) {
    std::string_view record_id;
    RecordMap::const_iterator old = record_map.end();
    if (auto hit = known.find({e.type, e.id}); hit != known.end()) {
      old = hit->second;
      record_id = old->first.view();
    } else {
      auto computed = sealer.record_id_of(e.type, e.id);
      if (!computed) return fail(computed.error());
      record_id = *computed;
      // The pair was not in `known`, so a hit here is a payload that names another entity;
      // entity_unchanged then says no and the record is sealed anew.
      old = record_map.find(record_id);
    }
    // Noted for kept and sealed entities alike, so that the second loop meets only the records
    // whose entity left the document.
    seen.insert(record_id);
    const auto revision = stored.find(record_id);
    const RecordRevisionV3* parent = revision == stored.end() ? nullptr : &records[revision->second];
    if (old != record_map.end() && entity_unchanged(old->second, e)) {
      // The map has a payload for which the list has no revision. The two disagree and there is
      // nothing to keep, so the reseal stops.
      if (!parent) return fail(CoreError::corrupt_vault());
      out.entries.push_back({record_id, true, revision->second});
      continue;
    }
    auto sealed = sealer.seal_entity(record_id, parent, e);
    if (!sealed) return fail(sealed.error());
    out.entries.push_back(*sealed);
  }

  // What the document no longer holds: live records get a tombstone as their next revision, which
  // needs a stored parent.
  for (const auto& [record_id, old] : record_map) {
    if (seen.contains(record_id.view())) continue;
    const auto revision = stored.find(record_id.view());
    if (revision == stored.end()) return fail(CoreError::corrupt_vault());
    // An old tombstone is kept as it is, so its deletion time stays that of the first save without
    // the entity.
    if (old.deleted) {
      out.entries.push_back({record_id.view(), true, revision->second});
      continue;
    }
    auto sealed = sealer.seal_tombstone(record_id.view(), records[revision->second], old);
    if (!sealed) return fail(sealed.error());
    out.entries.push_back(*sealed);
  }

  // Entries were gathered in document order, then map order; the list must end in record id order,
  // which the narrower reseal searches by halves.
  std::stable_sort(out.entries.begin(), out.entries.end(), by_record_id);
  return out;
}

// The narrower reseal compares metadata, settings and the items and folders that `changed` names.
// An item or folder that differs without being named goes unnoticed and keeps its old revision. It
// also needs records and map in the form records_in_reseal_form tests, since it searches the list
// by order and leaves unnamed records as they are.
Result<ResealedRecords, CoreError> reseal_vault_records(const TolvaneVaultPlaintext& document, const RootKey& root_key,
                                                        std::string_view vault_id, const DeviceIdentity& signer,
                                                        std::span<const RecordRevisionV3> records,
                                                        const RecordMap& record_map, const DocumentChanges& changed,
                                                        RandomSource& random) {
  if (changed.everything()) {
    return reseal_vault_records(document, root_key, vault_id, signer, records, record_map, random);
  }

  auto item_ids = collect_entity_ids(document.items);
  if (!item_ids) return fail(item_ids.error());
  auto folder_ids = collect_entity_ids(document.folders);
  if (!folder_ids) return fail(folder_ids.error());

  // Metadata and settings always; of the items and folders, those that may
  // differ and are still in the document, and apart those that left it.
  const JsonValue metadata = metadata_data(document, *item_ids, *folder_ids);
  std::vector<Entity> entities{{"metadata", document.id.view(), &metadata},
                               {"settings", document.id.view(), &document.settings}};
  std::vector<std::pair<std::string_view, std::string_view>> gone;
  auto pick = [&](std::string_view type, const DocumentChanges::Ids& named, const std::vector<std::string_view>& ids,
                  const JsonArray& values) {
    if (named.empty()) return;
    std::set<std::string_view, std::less<>> present;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (!named.contains(ids[i])) continue;
      entities.push_back({type, ids[i], &values[i]});
      present.insert(ids[i]);
    }
    // Named but absent covers an entity deleted since the last save and also one both added and
    // removed in between; the loop over `gone` tells them apart. The views point into `changed`.
    for (const SecureString& id : named) {
      if (!present.contains(id.view())) gone.emplace_back(type, id.view());
    }
  };
  pick("item", changed.item_ids(), *item_ids, document.items);
  pick("folder", changed.folder_ids(), *folder_ids, document.folders);

  // The stored revision of a record: the list is in recordId order.
  auto stored = [&](std::string_view record_id) -> const RecordRevisionV3* {
    const auto at = std::lower_bound(records.begin(), records.end(), record_id,
                                     [](const RecordRevisionV3& r, std::string_view id) { return r.record_id < id; });
    // The search stops at the first id not below the one sought, which may be a different one: in
    // a list of a and c, looking for b lands on c and gives null.
    return at != records.end() && at->record_id.view() == record_id ? &*at : nullptr;
  };

  ResealedRecords out;
  Sealer sealer{root_key, vault_id, signer, document.updated_at.view(), random, out};
  std::vector<ResealedRecords::Entry> resealed;
  for (const Entity& e : entities) {
    // The id is computed for each named entity instead of indexing the whole map, so this work
    // grows with the number of changes and not with the size of the vault.
    auto record_id = sealer.record_id_of(e.type, e.id);
    if (!record_id) return fail(record_id.error());
    const auto old = record_map.find(*record_id);
    const RecordRevisionV3* parent = stored(*record_id);
    if (old != record_map.end() && entity_unchanged(old->second, e)) {
      // An unchanged entity adds nothing here, as the merge below keeps its stored revision. If
      // the list had none, the record would silently be missing from the result, hence the check.
      if (!parent) return fail(CoreError::corrupt_vault());
      continue;
    }
    auto sealed = sealer.seal_entity(*record_id, parent, e);
    if (!sealed) return fail(sealed.error());
    resealed.push_back(*sealed);
  }
  for (const auto& [type, id] : gone) {
    auto record_id = sealer.record_id_of(type, id);
    if (!record_id) return fail(record_id.error());
    const auto old = record_map.find(*record_id);
    // Nothing to delete: the entity was never stored, or it already has a tombstone, which the
    // merge keeps.
    if (old == record_map.end() || old->second.deleted) continue;
    const RecordRevisionV3* parent = stored(*record_id);
    if (!parent) return fail(CoreError::corrupt_vault());
    auto sealed = sealer.seal_tombstone(*record_id, *parent, old->second);
    if (!sealed) return fail(sealed.error());
    resealed.push_back(*sealed);
  }

  // Every stored record in its place, kept unless resealed; new ones merged in.
  std::sort(resealed.begin(), resealed.end(), by_record_id);
  out.entries.reserve(records.size() + resealed.size());
  auto next = resealed.begin();
  // Merges two lists in the same order. With stored b, d and resealed a, d, e, the new a goes
  // before b, b is kept with index 0, the resealed d takes the place of the stored one, and e is
  // left for the insertion after the loop.
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::string_view record_id = records[i].record_id.view();
    for (; next != resealed.end() && next->record_id < record_id; ++next) out.entries.push_back(*next);
    if (next != resealed.end() && next->record_id == record_id) {
      out.entries.push_back(*next++);
    } else {
      // This id is a view into the old list, so it holds only until that list is replaced.
      out.entries.push_back({record_id, true, i});
    }
  }
  out.entries.insert(out.entries.end(), next, resealed.end());
  return out;
}

// Tells whether the narrower reseal may be used. Ids must strictly ascend, which also rules out
// duplicates; an empty list or a single record passes.
bool records_in_reseal_form(std::span<const RecordRevisionV3> records, const RecordMap& record_map) {
  for (std::size_t i = 1; i < records.size(); ++i) {
    if (!(records[i - 1].record_id < records[i].record_id)) return false;
  }
  return std::all_of(record_map.begin(), record_map.end(), [](const auto& entry) {
    const RecordPayloadV3& p = entry.second;
    // Live payloads that fail this are those entity_unchanged rejects whatever the document says.
    // The full reseal would seal them anew, while the narrower one would leave them alone when
    // nothing names them. Tombstones are kept by both.
    return p.deleted || (p.schema_version == kRecordSchemaVersion && p.data && !p.deleted_at);
  });
}

// list[i] belongs to entries[i]. Only kept revisions are moved out of `records`, so the replaced
// ones are still in place there; the payloads are not touched.
std::vector<RecordRevisionV3> take_resealed_list(ResealedRecords& resealed, std::vector<RecordRevisionV3>& records) {
  std::vector<RecordRevisionV3> list;
  list.reserve(resealed.entries.size());
  for (const ResealedRecords::Entry& e : resealed.entries) {
    list.push_back(std::move(e.kept ? records[e.index] : resealed.sealed[e.index]));
  }
  return list;
}

// Undoes take_resealed_list for the old list: each kept revision goes back to its former index,
// and the replaced ones never left, so `records` is whole again. `list` must still be in the order
// of the entries.
void return_kept_records(const ResealedRecords& resealed, std::vector<RecordRevisionV3>& list,
                         std::vector<RecordRevisionV3>& records) {
  for (std::size_t i = 0; i < resealed.entries.size(); ++i) {
    const ResealedRecords::Entry& e = resealed.entries[i];
    if (e.kept) records[e.index] = std::move(list[i]);
  }
}

void install_resealed_payloads(ResealedRecords&& resealed, RecordMap& record_map) {
  for (const ResealedRecords::Entry& e : resealed.entries) {
    // Skipped before its index or id is used: the index of a kept entry counts in the old list,
    // not in payloads, and its id may be a view into that list.
    if (e.kept) continue;
    RecordPayloadV3& payload = resealed.payloads[e.index];
    if (const auto it = record_map.find(e.record_id); it != record_map.end()) {
      it->second = std::move(payload);
    } else {
      record_map.emplace(SecureString(e.record_id), std::move(payload));
    }
  }
}

void install_resealed_records(ResealedRecords&& resealed, std::vector<RecordRevisionV3>& records,
                              RecordMap& record_map) {
  // The new list is complete before it replaces the old one, which is then gone along with its
  // replaced revisions, so nothing can be returned afterwards. The payload step can still follow,
  // because the ids of resealed entries are views into the map's keys or new_ids and not into the
  // old list.
  records = take_resealed_list(resealed, records);
  install_resealed_payloads(std::move(resealed), record_map);
}

}  // namespace tolvane::core
