#include "core/sync/sync_merge.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "core/shared/core_texts.hpp"
#include "core/sync/folder_tree_repair.hpp"
#include "core/sync/merged_generation.hpp"
#include "core/sync/sync_comparison_internal.hpp"
#include "core/vault/device_grant.hpp"
#include "core/vault/file_rebuild.hpp"
#include "core/vault/manifest.hpp"
#include "core/vault/record_revision.hpp"
#include "core/vault/reopening_bound.hpp"
#include "core/vault/reseal.hpp"
#include "core/vault/vault_open.hpp"
#include "core/vault/vault_structure.hpp"
#include "support/time.hpp"

namespace tolvane::core {
namespace {

constexpr std::size_t kAbsent = static_cast<std::size_t>(-1);

// Positions of a file's revisions, in ascending byte order of recordId.
std::vector<std::pair<std::string_view, std::size_t>> sorted_positions(std::span<const RecordRevisionV3> records) {
  std::vector<std::pair<std::string_view, std::size_t>> out;
  out.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) out.emplace_back(records[i].record_id.view(), i);
  std::sort(out.begin(), out.end());
  return out;
}

// Where one recordId stands in either file (kAbsent where it is missing),
// for every recordId of the two, in ascending byte order.
struct Pairing {
  std::string_view id;
  std::size_t local = kAbsent;
  std::size_t remote = kAbsent;
};

std::vector<Pairing> pair_by_record_id(std::span<const RecordRevisionV3> local,
                                       std::span<const RecordRevisionV3> remote) {
  const auto l = sorted_positions(local);
  const auto r = sorted_positions(remote);
  std::vector<Pairing> out;
  out.reserve(std::max(l.size(), r.size()));
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < l.size() || j < r.size()) {
    if (j == r.size() || (i < l.size() && l[i].first < r[j].first)) {
      out.push_back({l[i].first, l[i].second, kAbsent});
      ++i;
    } else if (i == l.size() || r[j].first < l[i].first) {
      out.push_back({r[j].first, kAbsent, r[j].second});
      ++j;
    } else {
      out.push_back({l[i].first, l[i].second, r[j].second});
      ++i;
      ++j;
    }
  }
  return out;
}

// The side a choice text names: exactly "local" or "remote".
std::optional<SyncSide> side_named(const SecureString* choice) {
  if (choice == nullptr) return std::nullopt;
  if (choice->view() == "local") return SyncSide::local;
  if (choice->view() == "remote") return SyncSide::remote;
  return std::nullopt;
}

CoreError choose_version_error(const RecordPayloadV3& payload) {
  SecureString text(texts::kChooseRecordVersionPrefix);
  text += record_label(payload);
  return CoreError::invalid_input(text.view());
}

// The revision the merged generation takes for one recordId: the side and
// its position in that side's file, or, for a record this merge writes anew
// (the structure record, a record the tree repair changed), its position
// among the revisions sealed here.
struct ChosenRecord {
  std::string_view record_id;  // the key of the payload's node, which keeps its place as it moves between maps
  SyncSide side;
  std::size_t index;
  std::size_t sealed = kAbsent;
};

// Every record but the structure record, taken from the side its default or
// the caller's choice names.
Result<std::vector<ChosenRecord>, CoreError> choose_records(const UnlockedVaultV3& state, const VaultFileV3& remote,
                                                            const SyncComparison& comparison,
                                                            const SyncResolution& resolution) {
  // recordId -> the id of its conflict, under which the caller answers.
  std::map<std::string_view, std::string_view, std::less<>> conflict_ids;
  for (const SyncRecordConflict& conflict : comparison.status.record_conflicts) {
    conflict_ids.emplace(conflict.record_id.view(), conflict.id.view());
  }
  const RecordMap& remote_records = comparison.remote_records;
  std::vector<ChosenRecord> chosen;
  for (const Pairing& at : pair_by_record_id(state.file.records, remote.records)) {
    const RecordPayloadV3* local = detail::find_payload(state.record_map, at.id);
    const RecordPayloadV3* remote_payload = detail::find_payload(remote_records, at.id);
    const RecordPayloadV3* payload = local != nullptr ? local : remote_payload;
    if (payload == nullptr) return fail(CoreError::corrupt_vault());
    if (payload->entity_type.view() == "metadata") continue;

    std::optional<SyncSide> side;
    if (const auto conflict = conflict_ids.find(at.id); conflict != conflict_ids.end()) {
      side = side_named(resolution.choice_for(conflict->second));
    } else if (const auto found = comparison.default_choices.find(at.id); found != comparison.default_choices.end()) {
      side = found->second;
    }
    if (!side) return fail(choose_version_error(*payload));

    const bool take_local = *side == SyncSide::local;
    const RecordMap& records = take_local ? state.record_map : remote_records;
    const auto node = records.find(at.id);
    const std::size_t index = take_local ? at.local : at.remote;
    if (index == kAbsent || node == records.end()) return fail(CoreError::corrupt_vault());
    chosen.push_back({node->first.view(), *side, index});
  }
  return chosen;
}

// The first payload of the "metadata" type, in ascending recordId order.
const RecordMap::value_type* first_metadata(const RecordMap& records) {
  for (const auto& entry : records) {
    if (entry.second.entity_type.view() == "metadata") return &entry;
  }
  return nullptr;
}

// Both absent, or both present and equal.
bool same_member(const JsonValue& a, const JsonValue& b, std::string_view name) {
  const JsonValue* x = a.find(name);
  const JsonValue* y = b.find(name);
  return x == nullptr ? y == nullptr : y != nullptr && *x == *y;
}

// The ids of `order` that `live` holds, in order.
std::vector<SecureString> keep_live(std::vector<SecureString> order, std::span<const SecureString> live) {
  std::set<std::string_view, std::less<>> live_ids;
  for (const SecureString& id : live) live_ids.insert(id.view());
  std::erase_if(order, [&](const SecureString& id) { return !live_ids.contains(id.view()); });
  return order;
}

// The structure record's new payload: exactly its five members.
Result<RecordPayloadV3, CoreError> merged_metadata(const RecordPayloadV3& local_meta,
                                                   const RecordPayloadV3& remote_meta, const RecordMap& chosen,
                                                   std::string_view updated_at) {
  const JsonValue& local = *local_meta.data;
  const JsonValue& remote = *remote_meta.data;
  auto item_order = merge_order_lists(local.find("itemOrder"), remote.find("itemOrder"));
  if (!item_order) return fail(item_order.error());
  auto folder_order = merge_order_lists(local.find("folderOrder"), remote.find("folderOrder"));
  if (!folder_order) return fail(folder_order.error());
  const std::vector<SecureString> items = keep_live(std::move(*item_order), live_item_ids(chosen));
  const std::vector<SecureString> folders = keep_live(std::move(*folder_order), live_folder_ids(chosen));

  const JsonValue* id = local.find("id");
  const JsonValue* created_at = local.find("createdAt");
  if (id == nullptr || !id->is_string() || created_at == nullptr || !created_at->is_string()) {
    return fail(CoreError::corrupt_vault());
  }
  JsonObject data;
  data.set("id", id->clone());
  data.set("createdAt", created_at->clone());
  data.set("updatedAt", JsonValue(updated_at));
  data.set("itemOrder", strings_to_json_array(items));
  data.set("folderOrder", strings_to_json_array(folders));
  return RecordPayloadV3{kRecordSchemaVersion,
                         SecureString(std::string_view("metadata")),
                         local_meta.entity_id.clone(),
                         false,
                         std::nullopt,
                         JsonValue(std::move(data))};
}

// The merged registry with this device in it: granted when absent, refused
// when its grant is revoked or holds other keys.
Result<std::vector<DeviceGrantV3>, CoreError> merged_devices(const UnlockedVaultV3& state, const VaultFileV3& remote,
                                                             RandomSource& random) {
  auto merged = merge_device_registries(state.file.header.devices, remote.header.devices);
  if (!merged) return fail(merged.error());
  std::vector<DeviceGrantV3> devices = std::move(merged->devices);
  const DeviceIdentity& identity = state.device_identity;
  const DeviceGrantV3* own = find_device_grant_by_id(devices, identity.device_id.view());
  // Grants are never pruned, so a full registry takes no new device.
  if (devices.size() > kMaxDeviceGrants || (own == nullptr && devices.size() == kMaxDeviceGrants)) {
    return fail(CoreError::invalid_input(texts::kDeviceRegistryFull));
  }
  if (own != nullptr) {
    if (own->status.view() == "revoked" || own->encryption_public_key.view() != identity.encryption_public_key.view() ||
        own->signing_public_key.view() != identity.signing_public_key.view()) {
      return fail(CoreError::invalid_input(texts::kDeviceCannotSignResolved));
    }
    return devices;
  }
  auto grant = grant_root_key_to_device(state.root_key, state.vault_id.view(), device_descriptor_of(identity), random);
  if (!grant) return fail(grant.error());
  const auto at = std::upper_bound(devices.begin(), devices.end(), grant->device_id.view(),
                                   [](std::string_view id, const DeviceGrantV3& g) { return id < g.device_id.view(); });
  devices.insert(at, std::move(*grant));
  return devices;
}

CredentialWrapV3 clone_wrap(const CredentialWrapV3& w) {
  return {w.kdf.clone(),       w.kdf_params,     w.salt_pw.clone(), w.keyfile_hash.clone(), w.hkdf.clone(),
          w.hkdf_salt.clone(), w.cipher.clone(), w.nonce.clone(),   w.ciphertext.clone()};
}

// The local header's identity members with the merged time, registry and wrap.
VaultFileHeaderV3 merged_header(const VaultFileHeaderV3& local, SecureString updated_at,
                                std::vector<DeviceGrantV3> devices, CredentialWrapV3 wrap) {
  VaultFileHeaderV3 header;
  header.file_format_version = local.file_format_version;
  header.schema_version = local.schema_version;
  header.vault_id = local.vault_id.clone();
  header.created_at = local.created_at.clone();
  header.updated_at = std::move(updated_at);
  header.cipher_suite = local.cipher_suite.clone();
  header.credential_wrap = std::move(wrap);
  header.devices = std::move(devices);
  return header;
}

// The folder tree the chosen records make, put right: the payloads the
// repair changes replace those taken, and each such record is sealed anew by
// this device over the revision taken for it (at `updated_at`, as the
// structure record is), so that the copy that revision came from sees the
// merged record as ahead of its own. Each one's place in `sealed` is noted in
// `chosen`.
Status<CoreError> repair_chosen_tree(const UnlockedVaultV3& state, const VaultFileV3& remote,
                                     MergedGeneration& generation, std::span<ChosenRecord> chosen,
                                     std::string_view item_time, std::string_view updated_at,
                                     std::vector<RecordRevisionV3>& sealed, RandomSource& random) {
  std::vector<TakenPayload> taken;
  taken.reserve(chosen.size());
  for (const ChosenRecord& record : chosen) {
    taken.push_back({record.record_id, &generation.payloads().find(record.record_id)->second});
  }
  auto repaired = repair_folder_tree(taken, item_time, random);
  if (!repaired) return fail(std::move(repaired).error());
  auto next = repaired->begin();
  for (ChosenRecord& record : chosen) {
    if (next == repaired->end()) break;
    if (next->record_id != record.record_id) continue;
    const RecordRevisionV3& taken_revision =
        (record.side == SyncSide::local ? state.file.records : remote.records)[record.index];
    auto revision = seal_record_revision(state.root_key, state.vault_id.view(), state.device_identity, record.record_id,
                                         taken_revision.revision_id.clone(), updated_at, next->payload, random);
    if (!revision) return fail(std::move(revision).error());
    generation.replace_payload(record.record_id, std::move(next->payload));
    record.sealed = sealed.size();
    sealed.push_back(std::move(*revision));
    ++next;
  }
  return ok_value;
}

const ChosenRecord* find_chosen(std::span<const ChosenRecord> chosen, std::string_view record_id) {
  const auto at = std::lower_bound(chosen.begin(), chosen.end(), record_id,
                                   [](const ChosenRecord& c, std::string_view id) { return c.record_id < id; });
  return at != chosen.end() && at->record_id == record_id ? &*at : nullptr;
}

std::size_t position_in(std::span<const AttachmentV3> list, const AttachmentV3* element) {
  return static_cast<std::size_t>(element - list.data());
}

// Every attachment the document references, in ascending attachmentId
// order, from the side that the choice of its owner names.
struct ChosenAttachment {
  SyncSide side;
  std::size_t index;
};
Result<std::vector<ChosenAttachment>, CoreError> choose_attachments(const TolvaneVaultPlaintext& document,
                                                                    const VaultFileV3& local, const VaultFileV3& remote,
                                                                    std::span<const ChosenRecord> chosen) {
  std::set<std::string_view, std::less<>> referenced;
  for (const JsonValue& item : document.items) collect_attachment_ids(item, referenced);
  std::vector<ChosenAttachment> out;
  if (referenced.empty()) return out;
  const detail::AttachmentIndex local_index(local.attachments);
  const detail::AttachmentIndex remote_index(remote.attachments);
  out.reserve(referenced.size());
  for (std::string_view id : referenced) {
    const AttachmentV3* a = local_index.find(id);
    const AttachmentV3* b = remote_index.find(id);
    if (a == nullptr && b == nullptr) return fail(CoreError::corrupt_vault());
    if (a != nullptr && b != nullptr && a->owner_record_id.view() != b->owner_record_id.view()) {
      return fail(CoreError::corrupt_vault());
    }
    const std::string_view owner = (a != nullptr ? a : b)->owner_record_id.view();
    const ChosenRecord* owner_record = find_chosen(chosen, owner);
    if (owner_record == nullptr) return fail(CoreError::corrupt_vault());
    // Equal copies come from the session's file; otherwise from the side the
    // owner was taken from, where that side has it.
    bool take_remote = false;
    if (a == nullptr || b == nullptr || !(*a == *b)) {
      take_remote = owner_record->side == SyncSide::remote ? b != nullptr : a == nullptr;
    }
    out.push_back(take_remote ? ChosenAttachment{SyncSide::remote, position_in(remote.attachments, b)}
                              : ChosenAttachment{SyncSide::local, position_in(local.attachments, a)});
  }
  return out;
}

// The chosen revisions (those sealed here at their places) and attachments
// moved into the generation's file, in the order given.
Status<CoreError> move_chosen_parts(MergedGeneration& generation, std::span<const ChosenRecord> chosen,
                                    std::vector<RecordRevisionV3>& sealed,
                                    std::span<const ChosenAttachment> attachments) {
  VaultFileV3& file = generation.file();
  file.records.reserve(chosen.size());
  for (const ChosenRecord& record : chosen) {
    if (record.sealed != kAbsent) {
      generation.add_revision(std::move(sealed[record.sealed]));
    } else if (record.side == SyncSide::local) {
      generation.take_local_revision(record.index);
    } else {
      generation.take_remote_revision(record.index);
    }
  }
  file.attachments.reserve(attachments.size());
  for (const ChosenAttachment& a : attachments) {
    if (a.side == SyncSide::local) {
      generation.take_local_attachment(a.index);
    } else if (auto taken = generation.take_remote_attachment(a.index); !taken) {
      return taken;
    }
  }
  return ok_value;
}

}  // namespace

const SecureString* SyncResolution::choice_for(std::string_view conflict_id) const noexcept {
  const auto at = std::lower_bound(
      record_choices.begin(), record_choices.end(), conflict_id,
      [](const std::pair<SecureString, SecureString>& c, std::string_view id) { return c.first < id; });
  return at != record_choices.end() && at->first.view() == conflict_id ? &at->second : nullptr;
}

Result<std::vector<SecureString>, CoreError> merge_order_lists(const JsonValue* local, const JsonValue* remote) {
  std::vector<SecureString> order;
  std::set<std::string_view, std::less<>> seen;
  for (const JsonValue* list : {local, remote}) {
    const JsonArray* ids = list != nullptr ? list->as_array() : nullptr;
    if (ids == nullptr) return fail(CoreError::corrupt_vault());
    for (const JsonValue& element : *ids) {
      const SecureString* id = element.as_string();
      if (id == nullptr || id->empty()) return fail(CoreError::corrupt_vault());
      if (seen.insert(id->view()).second) order.push_back(id->clone());
    }
  }
  return order;
}

Result<TolvaneVaultPlaintext, CoreError> merge_sync(UnlockedVaultV3& state, VaultFileV3 remote,
                                                    const SyncResolution& resolution, UtcDateTime now,
                                                    ReopeningBound reopening_bound, RandomSource& random) {
  auto comparison = compare_sync_state(state, remote);
  if (!comparison) return fail(comparison.error());
  if (comparison->status.local_device_revoked) return fail(CoreError::invalid_input(texts::kDeviceRevokedByPeer));

  auto chosen = choose_records(state, remote, *comparison, resolution);
  if (!chosen) return fail(chosen.error());

  // The structure record: one on each side, under one recordId, live, with
  // the same identity and creation time.
  const RecordMap::value_type* local_meta = first_metadata(state.record_map);
  const RecordMap::value_type* remote_meta = first_metadata(comparison->remote_records);
  if (local_meta == nullptr || remote_meta == nullptr) return fail(CoreError::corrupt_vault());
  const RecordPayloadV3& lm = local_meta->second;
  const RecordPayloadV3& rm = remote_meta->second;
  if (local_meta->first.view() != remote_meta->first.view() || lm.deleted || rm.deleted || !lm.data || !rm.data ||
      !lm.data->is_object() || !rm.data->is_object() || !same_member(*lm.data, *rm.data, "id") ||
      !same_member(*lm.data, *rm.data, "createdAt")) {
    return fail(CoreError::corrupt_vault());
  }
  const std::string_view meta_id = local_meta->first.view();

  // From here on the chosen parts move into the new generation, which gives
  // the session's back unless it is installed.
  MergedGeneration generation(state, remote, comparison->remote_records);
  for (const ChosenRecord& record : *chosen) {
    if (record.side == SyncSide::local) {
      generation.take_local_payload(record.record_id);
    } else {
      generation.take_remote_payload(record.record_id);
    }
  }

  // The file's time, in the form the dispatcher writes; the items and
  // folders the repair changes carry the same reading in theirs.
  SecureString updated_at =
      later_timestamp(later_timestamp(state.file.header.updated_at.view(), remote.header.updated_at.view()).view(),
                      format_rfc3339_offset(now));
  auto metadata = merged_metadata(lm, rm, generation.payloads(), updated_at.view());
  if (!metadata) return fail(metadata.error());

  auto devices = merged_devices(state, remote, random);
  if (!devices) return fail(devices.error());

  const CredentialWrapV3* wrap = &state.file.header.credential_wrap;
  if (comparison->status.credential_wrap_conflict) {
    const auto side = side_named(resolution.credential_wrap_choice ? &*resolution.credential_wrap_choice : nullptr);
    if (!side) return fail(CoreError::invalid_input(texts::kChooseCredentialWrap));
    if (*side == SyncSide::remote) wrap = &remote.header.credential_wrap;
  }
  VaultFileV3& file = generation.file();
  file.header = merged_header(state.file.header, updated_at.clone(), std::move(*devices), clone_wrap(*wrap));

  std::vector<RecordRevisionV3> sealed;
  if (auto repaired = repair_chosen_tree(state, remote, generation, *chosen, format_rfc3339_millis(now),
                                         updated_at.view(), sealed, random);
      !repaired) {
    return fail(std::move(repaired).error());
  }

  // The structure record, signed by this device over the local revision.
  const auto local_meta_revision =
      std::find_if(state.file.records.begin(), state.file.records.end(),
                   [&](const RecordRevisionV3& r) { return r.record_id.view() == meta_id; });
  std::optional<SecureString> parent;
  if (local_meta_revision != state.file.records.end()) parent = local_meta_revision->revision_id.clone();
  auto meta_revision = seal_record_revision(state.root_key, state.vault_id.view(), state.device_identity, meta_id,
                                            std::move(parent), updated_at.view(), *metadata, random);
  if (!meta_revision) return fail(meta_revision.error());
  generation.add_payload(SecureString(meta_id), std::move(*metadata));
  const auto meta_at = std::lower_bound(chosen->begin(), chosen->end(), meta_id,
                                        [](const ChosenRecord& c, std::string_view id) { return c.record_id < id; });
  chosen->insert(meta_at, ChosenRecord{meta_id, SyncSide::local, kAbsent, sealed.size()});
  sealed.push_back(std::move(*meta_revision));

  auto document = assemble_vault_document(generation.payloads());
  if (!document) return fail(document.error());

  auto attachments = choose_attachments(*document, state.file, remote, *chosen);
  if (!attachments) return fail(attachments.error());

  if (auto moved = move_chosen_parts(generation, *chosen, sealed, *attachments); !moved) {
    return fail(std::move(moved).error());
  }
  if (auto counts = check_rebuilt_file_counts(file.header.devices.size(), file.records.size(), file.attachments);
      !counts) {
    return fail(std::move(counts).error());
  }
  auto manifest =
      seal_manifest(state.root_key, ManifestHeaderView::of(file.header), file.records, file.attachments, random);
  if (!manifest) return fail(manifest.error());
  file.manifest = std::move(*manifest);
  if (auto checked = check_vault_structure(file); !checked) return fail(std::move(checked).error());
  if (auto bound = check_reopening_bound(file, reopening_bound); !bound) return fail(std::move(bound).error());

  generation.install();
  return std::move(*document);
}

}  // namespace tolvane::core
