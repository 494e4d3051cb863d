/*
 * Works out how two copies of one vault relate and which side each record would come from. Both
 * files are checked, opened and indexed by id; a walk over the paired record ids then gives a
 * record a default side or a conflict. A second walk over shared attachments turns differences
 * into conflicts on the owning record and withdraws that record's default, so it has to run after
 * the first. RecordWalk carries the findings between them. Device registries and the credential
 * wrap are weighed last, when one relationship is chosen. The first failure ends the comparison.
 */
#include "core/sync/sync_comparison.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "core/shared/core_texts.hpp"
#include "core/sync/sync_comparison_internal.hpp"
#include "core/vault/device_grant.hpp"
#include "core/vault/reseal.hpp"
#include "core/vault/vault_open.hpp"
#include "core/vault/vault_structure.hpp"

namespace tolvane::core {
namespace {

using RevisionIndex = std::vector<const RecordRevisionV3*>;

// A file's revisions by ascending recordId (unique in a file that passed the
// structure check), by reference.
RevisionIndex index_revisions(std::span<const RecordRevisionV3> records) {
  RevisionIndex sorted;
  sorted.reserve(records.size());
  // The index holds addresses of the span's elements, so the file must outlive it and its record
  // vector must not be resized meanwhile.
  for (const RecordRevisionV3& r : records) sorted.push_back(&r);
  // Files this library writes hold their records in this order already.
  const auto by_id = [](const RecordRevisionV3* a, const RecordRevisionV3* b) {
    return a->record_id.view() < b->record_id.view();
  };
  // The paired walk and the binary search both depend on this order. The linear check spares a
  // sort when the order already holds.
  if (!std::is_sorted(sorted.begin(), sorted.end(), by_id)) std::stable_sort(sorted.begin(), sorted.end(), by_id);
  return sorted;
}

const RecordRevisionV3* find_revision(const RevisionIndex& index, std::string_view record_id) noexcept {
  const auto at =
      std::lower_bound(index.begin(), index.end(), record_id,
                       [](const RecordRevisionV3* r, std::string_view id) { return r->record_id.view() < id; });
  // lower_bound gives the first id not below the one sought, which may be a later id or the end,
  // so equality is tested before the pointer is returned.
  return at != index.end() && (*at)->record_id.view() == record_id ? *at : nullptr;
}

SecureString conflict_id(std::string_view record_id) {
  SecureString id(std::string_view("record:"));
  id.append(record_id);
  return id;
}

SyncRecordConflict make_conflict(std::string_view record_id, const RecordPayloadV3& payload,
                                 const RecordRevisionV3& local, const RecordRevisionV3& remote) {
  // The texts are cloned, so a conflict stays usable after the opened copies are gone. Type,
  // entity id and label come from the one payload passed in, while the timestamps come from both
  // revisions.
  return {conflict_id(record_id), SecureString(record_id), payload.entity_type.clone(), payload.entity_id.clone(),
          record_label(payload),  local.timestamp.clone(), remote.timestamp.clone()};
}

// One copy opened for the comparison: its records, its attachments by id and
// their owners (views into the record map).
struct OpenedCopy {
  RecordMap records;
  detail::AttachmentIndex attachments;
  // These views survive a move of the struct, because moving a std::map hands over its nodes
  // without relocating the keys.
  AttachmentOwners owners;
};

Result<OpenedCopy, CoreError> open_copy(const RootKey& root_key, const VaultFileV3& file) {
  auto records = open_sync_copy(root_key, file);
  if (!records) return fail(std::move(records).error());
  // The attachment index refers to the file's own attachments, so `file` must outlive the returned
  // copy.
  OpenedCopy copy{std::move(*records), detail::AttachmentIndex(file.attachments), {}};
  // The map's document was assembled and validated by open_sync_copy.
  auto owners = detail::collect_validated_attachment_owners(copy.records, copy.attachments);
  if (!owners) return fail(std::move(owners).error());
  copy.owners = std::move(*owners);
  return copy;
}

// What the record walk found: L and R of the comparison, the conflicts and
// the default choices.
struct RecordWalk {
  bool local_ahead = false;
  bool remote_ahead = false;
  std::vector<SyncRecordConflict> conflicts;
  // The recordIds of `conflicts`, viewing the local file's revisions.
  std::set<std::string_view, std::less<>> conflicting;
  std::map<SecureString, SyncSide, std::less<>> default_choices;

  void choose(std::string_view record_id, SyncSide side) {
    // The walk visits ids in ascending order, so the end is the right hint and insertion stays
    // cheap. A wrong hint would cost time but not correctness.
    default_choices.emplace_hint(default_choices.end(), SecureString(record_id), side);
    (side == SyncSide::local ? local_ahead : remote_ahead) = true;
  }
};

// One record both copies hold.
Status<CoreError> compare_record(const RecordRevisionV3& local, const RecordRevisionV3& remote,
                                 const OpenedCopy& local_copy, const OpenedCopy& remote_copy, RecordWalk& walk) {
  const std::string_view record_id = local.record_id.view();
  const RecordPayloadV3* local_payload = detail::find_payload(local_copy.records, record_id);
  const RecordPayloadV3* remote_payload = detail::find_payload(remote_copy.records, record_id);
  // Both files list this id, so a payload missing from either opened map means the file and its
  // records disagree.
  if (local_payload == nullptr || remote_payload == nullptr) return fail(CoreError::corrupt_vault());
  const RecordPayloadV3& lp = *local_payload;
  const RecordPayloadV3& rp = *remote_payload;
  // One record id must mean the same entity on both sides; otherwise choosing a side would swap
  // one entity for another.
  if (lp.entity_type != rp.entity_type || lp.entity_id != rp.entity_id) return fail(CoreError::corrupt_vault());
  if (local.revision_id == remote.revision_id) {
    // The same revision on both sides needs a default but puts neither side ahead, which is why
    // this bypasses choose() and its flags.
    walk.default_choices.emplace_hint(walk.default_choices.end(), SecureString(record_id), SyncSide::local);
  } else if (same_payload_bytes(lp, rp)) {
    // Equal contents under different revisions need no answer from the caller, yet the side with
    // the newer revision still counts as ahead.
    walk.choose(record_id, pick_newer_revision_side(local, remote));
  } else if (local.parent_revision_id && *local.parent_revision_id == remote.revision_id) {
    // Only the direct parent is looked at. Local r2 with parent r1 against remote r1 takes local;
    // local r3 with parent r2 against remote r1 does not match here and, for an item whose
    // contents differ, ends as a conflict.
    walk.choose(record_id, SyncSide::local);
  } else if (remote.parent_revision_id && *remote.parent_revision_id == local.revision_id) {
    walk.choose(record_id, SyncSide::remote);
  } else if (lp.entity_type.view() == "metadata") {
    // Both sides changed the structure record; a merge rebuilds it.
    walk.local_ahead = true;
    walk.remote_ahead = true;
  } else {
    // Neither flag is raised for a conflict, since a non-empty conflict list decides the
    // relationship before the flags are read.
    walk.conflicts.push_back(make_conflict(record_id, lp, local, remote));
    walk.conflicting.insert(record_id);
  }
  return ok_value;
}

Result<RecordWalk, CoreError> walk_records(const OpenedCopy& local_copy, const RevisionIndex& local,
                                           const OpenedCopy& remote_copy, const RevisionIndex& remote) {
  RecordWalk walk;
  auto l = local.begin();
  auto r = remote.begin();
  while (l != local.end() || r != remote.end()) {
    // An exhausted side is treated as if the other's id came first, so the remainder drains
    // through the same branches. With local {a, b} and remote {b, c}, a goes to local, b is
    // compared and c goes to remote.
    const int order = l == local.end()    ? 1
                      : r == remote.end() ? -1
                                          : (*l)->record_id.view().compare((*r)->record_id.view());
    if (order < 0) {
      walk.choose((*l++)->record_id.view(), SyncSide::local);
    } else if (order > 0) {
      walk.choose((*r++)->record_id.view(), SyncSide::remote);
    } else {
      if (auto compared = compare_record(**l++, **r++, local_copy, remote_copy, walk); !compared) {
        return fail(std::move(compared).error());
      }
    }
  }
  return walk;
}

// Attachments held by both copies that differ: a conflict on their owner,
// after the record conflicts, unless the owner is in conflict already.
Status<CoreError> compare_attachments(const OpenedCopy& local_copy, const RevisionIndex& local,
                                      const OpenedCopy& remote_copy, const RevisionIndex& remote, RecordWalk& walk) {
  auto l = local_copy.owners.begin();
  auto r = remote_copy.owners.begin();
  // Stopping when either side runs out is enough: an attachment held by one copy alone is not a
  // conflict here.
  while (l != local_copy.owners.end() && r != remote_copy.owners.end()) {
    const int order = l->first.compare(r->first);
    if (order != 0) {
      (order < 0 ? ++l : ++r);
      continue;
    }
    const std::string_view attachment_id = l->first;
    const std::string_view owner = l->second;
    const bool same_owner = owner == r->second;
    // Both iterators advance before the checks, so the `continue` below cannot revisit this pair.
    // The views taken above stay valid because they point into the record maps.
    ++l;
    ++r;
    if (!same_owner) return fail(CoreError::corrupt_vault());
    const AttachmentV3* local_attachment = local_copy.attachments.find(attachment_id);
    const AttachmentV3* remote_attachment = remote_copy.attachments.find(attachment_id);
    if (local_attachment == nullptr || remote_attachment == nullptr) return fail(CoreError::corrupt_vault());
    // The second test also covers an item with several differing attachments: the first one
    // reports the item and the others are skipped, keeping one conflict per record.
    if (*local_attachment == *remote_attachment || walk.conflicting.contains(owner)) continue;
    const RecordRevisionV3* local_revision = find_revision(local, owner);
    const RecordRevisionV3* remote_revision = find_revision(remote, owner);
    if (local_revision == nullptr || remote_revision == nullptr) return fail(CoreError::corrupt_vault());
    const RecordPayloadV3* payload = detail::find_payload(local_copy.records, owner);
    if (payload == nullptr) payload = detail::find_payload(remote_copy.records, owner);
    if (payload == nullptr) return fail(CoreError::corrupt_vault());
    SyncRecordConflict conflict = make_conflict(owner, *payload, *local_revision, *remote_revision);
    conflict.entity_type = SecureString(std::string_view("item"));
    walk.conflicts.push_back(std::move(conflict));
    walk.conflicting.insert(owner);
    // A conflict is answered by the caller's choice, never by a default.
    if (const auto chosen = walk.default_choices.find(owner); chosen != walk.default_choices.end()) {
      // Any ahead flag the record walk raised for this owner stays set, which does no harm because
      // conflicts outrank both flags.
      walk.default_choices.erase(chosen);
    }
  }
  return ok_value;
}

}  // namespace

namespace detail {

const RecordPayloadV3* find_payload(const RecordMap& records, std::string_view record_id) {
  const auto at = records.find(record_id);
  return at == records.end() ? nullptr : &at->second;
}

}  // namespace detail

std::string_view sync_relationship_text(SyncRelationship relationship) noexcept {
  switch (relationship) {
    case SyncRelationship::identical: return "identical";
    case SyncRelationship::local_ahead: return "local-ahead";
    case SyncRelationship::remote_ahead: return "remote-ahead";
    case SyncRelationship::merge_ready: return "merge-ready";
    case SyncRelationship::conflicts: return "conflicts";
  }
  // Reached only by a value outside the enumerators. Without a default label in the switch,
  // compilers can warn when a new enumerator is not handled.
  return "conflicts";
}

SyncSide pick_newer_revision_side(const RecordRevisionV3& local, const RecordRevisionV3& remote) {
  const int order = local.timestamp.view().compare(remote.timestamp.view());
  if (order != 0) return order > 0 ? SyncSide::local : SyncSide::remote;
  // With equal timestamps the greater revision id wins, so two devices comparing the same pair
  // from opposite ends settle on the same revision. Local "a" and remote "b" give remote; with the
  // roles swapped the answer is local, again "b".
  return local.revision_id.view() < remote.revision_id.view() ? SyncSide::remote : SyncSide::local;
}

Result<RecordMap, CoreError> open_sync_copy(const RootKey& root_key, const VaultFileV3& file) {
  // The structure check comes first because opening and the later id lookups work on a file that
  // has passed it.
  if (auto checked = check_vault_structure(file); !checked) return fail(std::move(checked).error());
  auto opened = open_records_v3(file, root_key);
  if (!opened) return fail(std::move(opened).error());
  // The document served its validation; it wipes itself as it goes.
  return std::move(opened->record_map);
}

Result<SyncComparison, CoreError> compare_sync_state(const UnlockedVaultV3& state, const VaultFileV3& remote) {
  // Copies of different vaults are refused before any record is opened.
  if (state.vault_id.view() != remote.header.vault_id.view()) {
    return fail(CoreError::invalid_input(texts::kRemoteVaultIdDiffers));
  }
  const VaultFileV3& local = state.file;
  // The session's file is opened again instead of using the record map already in `state`, so both
  // copies go through the same checks.
  auto local_copy = open_copy(state.root_key, local);
  if (!local_copy) return fail(std::move(local_copy).error());
  auto remote_copy = open_copy(state.root_key, remote);
  if (!remote_copy) return fail(std::move(remote_copy).error());

  const RevisionIndex local_revisions = index_revisions(local.records);
  const RevisionIndex remote_revisions = index_revisions(remote.records);
  auto walk = walk_records(*local_copy, local_revisions, *remote_copy, remote_revisions);
  if (!walk) return fail(std::move(walk).error());
  if (auto compared = compare_attachments(*local_copy, local_revisions, *remote_copy, remote_revisions, *walk);
      !compared) {
    return fail(std::move(compared).error());
  }
  auto registry = merge_device_registries(local.header.devices, remote.header.devices);
  if (!registry) return fail(std::move(registry).error());

  SyncStatusV3 status;
  const bool wraps_equal = local.header.credential_wrap == remote.header.credential_wrap;
  // The lookup uses the merged registry, not just the local header. A device with no grant there
  // is not reported as revoked.
  const DeviceGrantV3* own = find_device_grant_by_id(registry->devices, state.device_identity.device_id.view());
  status.local_device_revoked = own != nullptr && own->status.view() == "revoked";
  // Registry changes weigh the same as record changes: if the records match but the remote
  // registry alone holds something new, the result is remote-ahead.
  const bool ahead = walk->local_ahead || registry->local_changed;
  const bool behind = walk->remote_ahead || registry->remote_changed;
  if (local == remote) {
    status.relationship = SyncRelationship::identical;
  } else if (!walk->conflicts.empty() || !wraps_equal) {
    status.relationship = SyncRelationship::conflicts;
  } else if (ahead && behind) {
    status.relationship = SyncRelationship::merge_ready;
  } else if (ahead) {
    status.relationship = SyncRelationship::local_ahead;
  } else if (behind) {
    status.relationship = SyncRelationship::remote_ahead;
  } else {
    // The files differ as wholes, yet neither side has a record or registry change to offer, so
    // there is nothing to take from either.
    status.relationship = SyncRelationship::identical;
  }
  status.vault_id = state.vault_id.clone();
  status.local_updated_at = local.header.updated_at.clone();
  status.remote_updated_at = remote.header.updated_at.clone();
  status.record_conflicts = std::move(walk->conflicts);
  status.credential_wrap_conflict = !wraps_equal;
  // The opened remote records are handed on so that a merge need not open that file again; the
  // local ones are dropped here.
  return SyncComparison{std::move(status), std::move(remote_copy->records), std::move(walk->default_choices)};
}

Result<SyncStatusV3, CoreError> review_sync(const UnlockedVaultV3& state, const VaultFileV3& remote) {
  // This costs as much as a full comparison; the opened remote records and default choices are
  // discarded on return.
  auto comparison = compare_sync_state(state, remote);
  if (!comparison) return fail(std::move(comparison).error());
  return std::move(comparison->status);
}

}  // namespace tolvane::core
