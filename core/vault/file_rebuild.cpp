/*
 * Reseals a document into the vault's file in steps that can be undone. FileRebuildStage::build
 * first runs the checks and the sealing that can report an error, then moves the records and
 * attachments still needed out of the file, leaving holes behind. apply_file_rebuild swaps the new
 * parts in, seals and measures the result, and leaves the replaced parts in the stage. After that
 * keep_file_rebuild releases them, or give_back undoes both steps in reverse, as the destructor
 * does for a stage not kept. The stage holds a plain pointer, so the vault must stay at its
 * address while a stage is pending.
 */
#include "core/vault/file_rebuild.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "core/document/validation.hpp"
#include "core/shared/core_texts.hpp"
#include "core/vault/device_grant.hpp"
#include "core/vault/manifest.hpp"
#include "core/vault/reopening_bound.hpp"
#include "core/vault/reseal.hpp"
#include "core/vault/vault_structure.hpp"

namespace tolvane::core {
namespace {

using IdSet = std::set<std::string_view, std::less<>>;

// The attachments still referenced, moved out of `attachments` in order; the
// mask says which positions left, for `restore_attachments`.
std::vector<AttachmentV3> stage_attachments(std::vector<AttachmentV3>& attachments, const IdSet& referenced,
                                            std::vector<bool>& moved) {
  std::vector<AttachmentV3> kept;
  moved.assign(attachments.size(), false);
  for (std::size_t i = 0; i < attachments.size(); ++i) {
    if (referenced.contains(attachments[i].attachment_id.view())) {
      // The emptied element stays in the file's list, so positions do not shift. With a, b, c
      // stored and a, c referenced, kept is a, c and the mask is 1, 0, 1.
      kept.push_back(std::move(attachments[i]));
      moved[i] = true;
    }
  }
  return kept;
}

// Walks the mask with a separate index into kept, so kept must be in the order stage_attachments
// gave it. With the mask 1, 0, 1, kept[0] returns to position 0 and kept[1] to position 2, while
// position 1 never left.
void restore_attachments(std::vector<AttachmentV3>& attachments, std::vector<AttachmentV3>& kept,
                         const std::vector<bool>& moved) {
  std::size_t next = 0;
  for (std::size_t i = 0; i < attachments.size(); ++i) {
    if (moved[i]) attachments[i] = std::move(kept[next++]);
  }
}

}  // namespace

// The set holds views into the item's own strings, so the document must outlive it unchanged.
// Missing members and members of another type are skipped, not reported, and an id met twice is
// held once.
void collect_attachment_ids(const JsonValue& item, IdSet& ids) {
  if (const JsonValue* attachments = item.find("attachments")) {
    if (const JsonArray* list = attachments->as_array()) {
      for (const JsonValue& a : *list) {
        const JsonValue* id = a.find("id");
        if (const SecureString* text = id ? id->as_string() : nullptr) ids.insert(text->view());
      }
    }
  }
  if (const JsonValue* history = item.find("history")) {
    if (const JsonArray* entries = history->as_array()) {
      for (const JsonValue& entry : *entries) {
        // An attachment that only an old snapshot names still counts as referenced and stays in
        // the file. The recursion also follows a snapshot that carries a history of its own.
        if (const JsonValue* snapshot = entry.find("item")) collect_attachment_ids(*snapshot, ids);
      }
    }
  }
}

Status<CoreError> check_rebuilt_file_counts(std::size_t devices, std::size_t records,
                                            std::span<const AttachmentV3> attachments) {
  if (devices > kMaxDeviceGrants || records > kMaxRecords || attachments.size() > kMaxAttachments) {
    return fail(CoreError::invalid_input(texts::kVaultFileLimitsExceeded));
  }
  std::uint64_t chunks = 0;
  for (const AttachmentV3& a : attachments) {
    // Compared with the room left instead of added first: chunks never passes the limit, so the
    // subtraction cannot wrap and a huge size cannot overflow the sum. With a limit of 10 and 7
    // counted, a list of 3 passes and one of 4 fails.
    if (a.chunks.size() > kMaxTotalChunks - chunks)
      return fail(CoreError::invalid_input(texts::kVaultFileLimitsExceeded));
    chunks += a.chunks.size();
  }
  return ok_value;
}

Status<CoreError> rebuild_vault_file(UnlockedVaultV3& vault, const TolvaneVaultPlaintext& document,
                                     ReopeningBound reopening_bound, RandomSource& random) {
  // A fresh DocumentChanges asks for the whole document to be compared. It is a local, so clearing
  // it on success has no effect on the caller.
  DocumentChanges everything;
  return rebuild_vault_file(vault, document, everything, reopening_bound, random);
}

FileRebuildStage::FileRebuildStage(UnlockedVaultV3& vault, DocumentChanges* cleared, ResealedRecords resealed)
    : vault_(&vault), cleared_(cleared), resealed_(std::move(resealed)) {}

// Takes over the duty to give back: the source's staged_ turns false, so its destructor leaves the
// vault alone. Otherwise returning a stage by move would undo it at once.
FileRebuildStage::FileRebuildStage(FileRebuildStage&& other) noexcept
    : vault_(other.vault_),
      cleared_(other.cleared_),
      staged_(std::exchange(other.staged_, false)),
      applied_(std::exchange(other.applied_, false)),
      grant_position_(other.grant_position_),
      resealed_(std::move(other.resealed_)),
      inserted_(std::move(other.inserted_)),
      records_(std::move(other.records_)),
      moved_(std::move(other.moved_)),
      kept_(std::move(other.kept_)),
      added_(std::move(other.added_)),
      replaced_attachments_(std::move(other.replaced_attachments_)),
      attachment_origin_(std::move(other.attachment_origin_)),
      updated_at_(std::move(other.updated_at_)),
      manifest_(std::move(other.manifest_)) {}

FileRebuildStage::~FileRebuildStage() { give_back(); }

void FileRebuildStage::add_attachment(AttachmentV3 attachment) { added_.push_back(std::move(attachment)); }

// A swap leaves the replaced payload in the slot its successor came from, where take_payloads_back
// finds it. inserted_ goes by the entry's position i but payloads by e.index, so the two indexes
// are not interchangeable.
void FileRebuildStage::put_payloads() {
  RecordMap& map = vault_->record_map;
  inserted_.assign(resealed_.entries.size(), false);
  for (std::size_t i = 0; i < resealed_.entries.size(); ++i) {
    const ResealedRecords::Entry& e = resealed_.entries[i];
    if (e.kept) continue;
    RecordPayloadV3& payload = resealed_.payloads[e.index];
    if (const auto it = map.find(e.record_id); it != map.end()) {
      std::swap(it->second, payload);
    } else {
      map.emplace(SecureString(e.record_id), std::move(payload));
      inserted_[i] = true;
    }
  }
}

void FileRebuildStage::take_payloads_back() noexcept {
  RecordMap& map = vault_->record_map;
  for (std::size_t i = 0; i < resealed_.entries.size(); ++i) {
    const ResealedRecords::Entry& e = resealed_.entries[i];
    if (e.kept) continue;
    // Not compared with end(): put_payloads left a payload under each id that is not kept, so the
    // map must not lose any of them between the two calls.
    const auto it = map.find(e.record_id);
    if (inserted_[i]) {
      map.erase(it);
    } else {
      std::swap(it->second, resealed_.payloads[e.index]);
    }
  }
}

// applied[k] returns to the slot noted in attachment_origin_[k], so the list must still be in the
// order apply_file_rebuild built it.
void FileRebuildStage::take_attachments_back(std::vector<AttachmentV3>& applied) noexcept {
  for (std::size_t k = 0; k < attachment_origin_.size(); ++k) {
    const auto [added, i] = attachment_origin_[k];
    (added ? added_ : kept_)[i] = std::move(applied[k]);
  }
}

void FileRebuildStage::give_back() noexcept {
  // Dropping the flag first makes a second call do nothing, so the destructor can follow an
  // explicit give-back.
  if (!std::exchange(staged_, false)) return;
  VaultFileV3& file = vault_->file;
  // Undoes the apply before the build: the old lists come back with their holes, and only then can
  // the kept attachments and records be moved into them. The applied attachments must leave
  // file.attachments before it is overwritten.
  if (std::exchange(applied_, false)) {
    take_payloads_back();
    file.manifest = std::move(*manifest_);
    std::swap(file.header.updated_at, updated_at_);
    std::swap(file.records, records_);
    take_attachments_back(file.attachments);
    file.attachments = std::move(replaced_attachments_);
  }
  restore_attachments(file.attachments, kept_, moved_);
  return_kept_records(resealed_, records_, file.records);
  // The index was noted at insertion, so it is right only while no other change has shifted the
  // registry.
  if (grant_position_) {
    file.header.devices.erase(file.header.devices.begin() + static_cast<std::ptrdiff_t>(*grant_position_));
  }
}

Result<std::optional<FileRebuildStage>, CoreError> FileRebuildStage::build(UnlockedVaultV3& vault,
                                                                           const TolvaneVaultPlaintext& document,
                                                                           const DocumentChanges& compared,
                                                                           DocumentChanges* cleared,
                                                                           RandomSource& random, bool only_edits) {
  VaultFileV3& file = vault.file;
  std::vector<DeviceGrantV3>& devices = file.header.devices;
  const DeviceIdentity& identity = vault.device_identity;

  const auto own = std::find_if(devices.begin(), devices.end(), [&](const DeviceGrantV3& g) {
    return g.device_id.view() == identity.device_id.view();
  });
  // A grant this device already has must be active and carry the same two public keys. It is then
  // used as it stands, and a full registry does not matter.
  if (own != devices.end()) {
    if (own->status.view() != "active" || own->encryption_public_key.view() != identity.encryption_public_key.view() ||
        own->signing_public_key.view() != identity.signing_public_key.view()) {
      return fail(CoreError::invalid_input(texts::kDeviceIdentityConflicts));
    }
  } else if (devices.size() >= kMaxDeviceGrants) {
    // Grants are never pruned, so a full registry takes no new device.
    return fail(CoreError::invalid_input(texts::kDeviceRegistryFull));
  }

  auto resealed = reseal_vault_records(document, vault.root_key, vault.vault_id.view(), identity, file.records,
                                       vault.record_map, compared, random);
  if (!resealed) return fail(resealed.error());
  // Returns before a grant is made: with nothing sealed there is no stage, even when this device
  // is not registered yet.
  if (only_edits && resealed->sealed.empty()) return std::optional<FileRebuildStage>();
  std::optional<DeviceGrantV3> new_grant;
  // own is still valid, since devices has not changed since the search. Making the grant before
  // the stage exists means a failure here has nothing to undo.
  if (own == devices.end()) {
    auto grant =
        grant_root_key_to_device(vault.root_key, vault.vault_id.view(), device_descriptor_of(identity), random);
    if (!grant) return fail(grant.error());
    new_grant.emplace(std::move(*grant));
  }
  // Without stored attachments there is nothing to keep or drop.
  IdSet referenced;
  if (!file.attachments.empty()) {
    for (const JsonValue& item : document.items) collect_attachment_ids(item, referenced);
  }

  // From here the new parts are staged; the stage puts the old ones back
  // unless it is kept.
  std::optional<FileRebuildStage> stage(FileRebuildStage(vault, cleared, std::move(*resealed)));
  if (new_grant) {
    // Relies on a registry sorted by device id and keeps it so: with grants a and c, a new b gets
    // position 1. The position is computed before the insert, which can invalidate the iterator.
    const auto at =
        std::upper_bound(devices.begin(), devices.end(), new_grant->device_id.view(),
                         [](std::string_view id, const DeviceGrantV3& g) { return id < g.device_id.view(); });
    stage->grant_position_ = static_cast<std::size_t>(at - devices.begin());
    devices.insert(at, std::move(*new_grant));
  }
  // From here the file's lists can have holes, so they must not be read as a whole file until the
  // stage is applied or given back.
  stage->records_ = take_resealed_list(stage->resealed_, file.records);
  stage->kept_ = stage_attachments(file.attachments, referenced, stage->moved_);
  // Only staged here: the header keeps its own timestamp until the apply swaps the two.
  stage->updated_at_ = later_timestamp(file.header.updated_at.view(), document.updated_at.view());
  return stage;
}

Result<FileRebuildStage, CoreError> stage_file_rebuild(UnlockedVaultV3& vault, const TolvaneVaultPlaintext& document,
                                                       DocumentChanges& changed, RandomSource& random) {
  if (auto valid = validate_vault_model(document, changed); !valid) return fail(std::move(valid).error());
  // With only_edits false, build returns an error or a stage, never an empty optional, so the
  // double dereference below holds. changed serves both as what to compare and as the count to
  // clear once the stage is kept.
  auto stage = FileRebuildStage::build(vault, document, changed, &changed, random, false);
  if (!stage) return fail(stage.error());
  return std::move(**stage);
}

Result<std::optional<FileRebuildStage>, CoreError> stage_unsaved_edits(UnlockedVaultV3& vault,
                                                                       const TolvaneVaultPlaintext& document,
                                                                       DocumentChanges& changed, RandomSource& random) {
  if (auto valid = validate_vault_model(document, changed); !valid) return fail(std::move(valid).error());
  // An empty optional passes through as the answer that nothing needed sealing. No stage is then
  // kept, so changed is not cleared.
  return FileRebuildStage::build(vault, document, changed, &changed, random, true);
}

Result<FileRebuildStage, CoreError> stage_attachment_owners(UnlockedVaultV3& vault,
                                                            const TolvaneVaultPlaintext& document,
                                                            DocumentChanges& changed,
                                                            std::span<const std::string_view> owner_item_ids,
                                                            RandomSource& random) {
  // Only records as a reseal leaves them can take a reseal of some entities
  // while the others keep theirs.
  const bool partial = records_in_reseal_form(vault.file.records, vault.record_map);
  const DocumentChanges compared = partial ? DocumentChanges::of_items(owner_item_ids) : DocumentChanges();
  // A partial reseal passes null as the count to clear: changed may still name edits outside the
  // owner items, and clearing it would lose track of them.
  auto stage = FileRebuildStage::build(vault, document, compared, partial ? nullptr : &changed, random, false);
  if (!stage) return fail(stage.error());
  return std::move(**stage);
}

Status<CoreError> apply_file_rebuild(FileRebuildStage& stage, ReopeningBound reopening_bound, RandomSource& random) {
  VaultFileV3& file = stage.vault_->file;
  // The applied list: the kept attachments in file order, or, with new ones
  // added, all of them sorted by id; the origin of each is noted so that
  // they can go back.
  std::vector<std::pair<bool, std::size_t>>& origin = stage.attachment_origin_;
  origin.clear();
  origin.reserve(stage.kept_.size() + stage.added_.size());
  for (std::size_t i = 0; i < stage.kept_.size(); ++i) origin.emplace_back(false, i);
  for (std::size_t i = 0; i < stage.added_.size(); ++i) origin.emplace_back(true, i);
  // Kept entries come before added ones in origin, so the stable sort puts a kept attachment first
  // when ids are equal. With kept b, d and added c, the order becomes kept 0, added 0, kept 1.
  if (!stage.added_.empty()) {
    auto id_of = [&](const std::pair<bool, std::size_t>& o) -> std::string_view {
      return (o.first ? stage.added_ : stage.kept_)[o.second].attachment_id.view();
    };
    std::stable_sort(origin.begin(), origin.end(), [&](const auto& a, const auto& b) { return id_of(a) < id_of(b); });
  }
  std::vector<AttachmentV3> attachments;
  attachments.reserve(origin.size());
  // Leaves emptied slots in kept_ and added_, which each failure path below has to refill through
  // origin.
  for (const auto& [added, i] : origin) attachments.push_back(std::move((added ? stage.added_ : stage.kept_)[i]));

  if (auto counts = check_rebuilt_file_counts(file.header.devices.size(), stage.records_.size(), attachments);
      !counts) {
    // applied_ is still false, so give_back will not collect these attachments itself. They must
    // be in kept_ again before it refills the file's list from there.
    stage.take_attachments_back(attachments);
    stage.give_back();
    return fail(std::move(counts).error());
  }
  // The new parts go into the file for the manifest (which covers them as
  // they stand there); the old ones wait in the stage.
  auto swap_parts = [&] {
    std::swap(file.records, stage.records_);
    std::swap(file.attachments, attachments);
    std::swap(file.header.updated_at, stage.updated_at_);
  };
  swap_parts();
  auto manifest = seal_manifest(stage.vault_->root_key, ManifestHeaderView::of(file.header), file.records,
                                file.attachments, random);
  // Measured as it would be handed out: the new manifest in place too.
  Status<CoreError> bound = ok_value;
  if (manifest) {
    // After this swap *manifest holds the old manifest. A failed bound swaps it back, so the
    // failure path finds the old one in the file in both cases.
    std::swap(file.manifest, *manifest);
    bound = check_reopening_bound(file, reopening_bound);
    if (!bound) std::swap(file.manifest, *manifest);
  }
  // Both failures unwind in the same order: the new parts out of the file, the attachments to
  // their origin, then the build's own steps. The record map needs no undoing, as it has not been
  // touched yet.
  if (!manifest || !bound) {
    swap_parts();
    stage.take_attachments_back(attachments);
    stage.give_back();
    return fail(manifest ? std::move(bound).error() : manifest.error());
  }
  stage.manifest_.emplace(std::move(*manifest));  // the manifest it replaced
  stage.replaced_attachments_ = std::move(attachments);
  // Comes after the last check that can refuse the file. Setting applied_ next tells give_back
  // that payloads, manifest and lists all have to be swapped back.
  stage.put_payloads();
  stage.applied_ = true;
  return ok_value;
}

void keep_file_rebuild(FileRebuildStage& stage) noexcept {
  // A stage that was not applied has nothing installed to keep, so it is undone and the count is
  // left alone.
  if (!stage.applied_) {
    stage.give_back();
    return;
  }
  // The flags drop before the parts are released, so the destructor will not try to put them back.
  // vault_ is not followed from here on.
  stage.staged_ = false;
  stage.applied_ = false;
  // A stage that resealed the whole document leaves records that hold it.
  if (stage.cleared_ != nullptr) stage.cleared_->clear();
  // What the applied parts replaced goes now (the payloads wipe themselves).
  stage.resealed_ = ResealedRecords();
  stage.records_ = std::vector<RecordRevisionV3>();
  stage.replaced_attachments_ = std::vector<AttachmentV3>();
  stage.kept_ = std::vector<AttachmentV3>();
  stage.added_ = std::vector<AttachmentV3>();
  stage.manifest_.reset();
}

Status<CoreError> install_file_rebuild(FileRebuildStage& stage, ReopeningBound reopening_bound, RandomSource& random) {
  // No cleanup is needed on failure, because apply_file_rebuild has already given the stage back.
  if (auto applied = apply_file_rebuild(stage, reopening_bound, random); !applied)
    return fail(std::move(applied).error());
  keep_file_rebuild(stage);
  return ok_value;
}

Status<CoreError> rebuild_vault_file(UnlockedVaultV3& vault, const TolvaneVaultPlaintext& document,
                                     DocumentChanges& changed, ReopeningBound reopening_bound, RandomSource& random) {
  // An early return leaves changed as it was, since the clearing happens in keep_file_rebuild.
  auto stage = stage_file_rebuild(vault, document, changed, random);
  if (!stage) return fail(stage.error());
  return install_file_rebuild(*stage, reopening_bound, random);
}

}  // namespace tolvane::core
