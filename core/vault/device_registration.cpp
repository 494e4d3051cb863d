/*
 * Rebuilds the session's vault file from its document as one transaction. Validation, the device's
 * grant and the resealing come first; then the new grant is inserted in place, and the records and
 * the referenced attachments are moved out of the file into locals. The manifest is sealed over
 * those staged parts and the result is measured. Success moves them into the file, while a failure
 * at that stage undoes the moves and the insertion.
 */
#include "core/vault/device_registration.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "core/document/validation.hpp"
#include "core/shared/core_texts.hpp"
#include "core/vault/device_grant.hpp"
#include "core/vault/manifest.hpp"
#include "core/vault/reseal.hpp"
#include "core/vault/vault_structure.hpp"

namespace tolvane::core {
namespace {

using IdSet = std::set<std::string_view, std::less<>>;

CoreError invalid(std::string_view text) { return CoreError::invalid_input(std::string(text)); }

// The attachments still referenced, moved out of `attachments` in order; the
// mask says which positions left, for `restore_attachments`.
std::vector<AttachmentV3> stage_attachments(std::vector<AttachmentV3>& attachments, const IdSet& referenced,
                                            std::vector<bool>& moved) {
  // Moved-out elements stay behind as empty shells, so the list keeps its length and positions.
  // With ids a, b, c and only a and c referenced, kept holds a, c and the mask is true, false,
  // true.
  std::vector<AttachmentV3> kept;
  moved.assign(attachments.size(), false);
  for (std::size_t i = 0; i < attachments.size(); ++i) {
    if (referenced.contains(attachments[i].attachment_id.view())) {
      kept.push_back(std::move(attachments[i]));
      moved[i] = true;
    }
  }
  return kept;
}

// Relies on `kept` still being in file order. With the mask true, false, true, kept[0] returns to
// position 0 and kept[1] to position 2; position 1 never left.
void restore_attachments(std::vector<AttachmentV3>& attachments, std::vector<AttachmentV3>& kept,
                         const std::vector<bool>& moved) {
  std::size_t next = 0;
  for (std::size_t i = 0; i < attachments.size(); ++i) {
    if (moved[i]) attachments[i] = std::move(kept[next++]);
  }
}

}  // namespace

void collect_attachment_ids(const JsonValue& item, IdSet& ids) {
  if (const JsonValue* attachments = item.find("attachments")) {
    if (const JsonArray* list = attachments->as_array()) {
      for (const JsonValue& a : *list) {
        const JsonValue* id = a.find("id");
        // The set holds views into the document's strings, so the document must outlive it
        // unchanged.
        if (const SecureString* text = id ? id->as_string() : nullptr) ids.insert(text->view());
      }
    }
  }
  if (const JsonValue* history = item.find("history")) {
    if (const JsonArray* entries = history->as_array()) {
      for (const JsonValue& entry : *entries) {
        // An attachment that only an old snapshot mentions still counts as referenced; without
        // this step it would be dropped from the file. A snapshot's own history is followed too.
        if (const JsonValue* snapshot = entry.find("item")) collect_attachment_ids(*snapshot, ids);
      }
    }
  }
}

Status<CoreError> check_rebuilt_file_counts(std::size_t devices, std::size_t records,
                                            std::span<const AttachmentV3> attachments) {
  if (devices > kMaxDeviceGrants || records > kMaxRecords || attachments.size() > kMaxAttachments) {
    return fail(invalid(texts::kVaultFileLimitsExceeded));
  }
  std::uint64_t chunks = 0;
  for (const AttachmentV3& a : attachments) {
    // Comparing with the room left avoids overflowing the sum, and the subtraction cannot wrap
    // because `chunks` never passes the limit. Were the limit 10 with 7 counted, an attachment of
    // 4 would fail against 3.
    if (a.chunks.size() > kMaxTotalChunks - chunks) return fail(invalid(texts::kVaultFileLimitsExceeded));
    chunks += a.chunks.size();
  }
  return ok_value;
}

Status<CoreError> check_device_registration(UnlockedVaultV3& vault, const TolvaneVaultPlaintext& document,
                                            RandomSource& random) {
  // The change set is local, so the clearing at the end touches nothing of the caller's.
  DocumentChanges everything;
  return check_device_registration(vault, document, everything, random);
}

Status<CoreError> check_device_registration(UnlockedVaultV3& vault, const TolvaneVaultPlaintext& document,
                                            DocumentChanges& changed, RandomSource& random) {
  if (auto valid = validate_vault_model(document, changed); !valid) return fail(std::move(valid).error());
  VaultFileV3& file = vault.file;
  std::vector<DeviceGrantV3>& devices = file.header.devices;
  const DeviceIdentity& identity = vault.device_identity;

  const auto own = std::find_if(devices.begin(), devices.end(), [&](const DeviceGrantV3& g) {
    return g.device_id.view() == identity.device_id.view();
  });
  std::optional<DeviceGrantV3> new_grant;
  if (own != devices.end()) {
    // A matching active grant is kept as it is and new_grant stays empty. Any difference is a
    // conflict; the stored grant is never overwritten.
    if (own->status.view() != "active" || own->encryption_public_key.view() != identity.encryption_public_key.view() ||
        own->signing_public_key.view() != identity.signing_public_key.view()) {
      return fail(invalid(texts::kDeviceIdentityConflicts));
    }
  } else {
    // Grants are never pruned, so a full registry takes no new device.
    if (devices.size() >= kMaxDeviceGrants) return fail(invalid(texts::kDeviceRegistryFull));
    auto grant =
        grant_root_key_to_device(vault.root_key, vault.vault_id.view(), device_descriptor_of(identity), random);
    if (!grant) return fail(grant.error());
    new_grant.emplace(std::move(*grant));
  }

  auto resealed = reseal_vault_records(document, vault.root_key, vault.vault_id.view(), identity, file.records,
                                       vault.record_map, changed, random);
  if (!resealed) return fail(resealed.error());
  // Without stored attachments there is nothing to keep or drop.
  IdSet referenced;
  if (!file.attachments.empty()) {
    for (const JsonValue& item : document.items) collect_attachment_ids(item, referenced);
  }

  // From here the new parts are staged; every failure puts the old ones back.
  const bool granted = new_grant.has_value();
  // Kept as an index because the insertion may reallocate the list and invalidate iterators, `own`
  // among them.
  std::size_t grant_position = 0;
  if (granted) {
    // Needs the registry sorted by device id. A new B among A and C lands at position 1, before C.
    const auto at =
        std::upper_bound(devices.begin(), devices.end(), new_grant->device_id.view(),
                         [](std::string_view id, const DeviceGrantV3& g) { return id < g.device_id.view(); });
    grant_position = static_cast<std::size_t>(at - devices.begin());
    devices.insert(at, std::move(*new_grant));
  }
  std::vector<RecordRevisionV3> records = take_resealed_list(*resealed, file.records);
  std::vector<bool> moved;
  std::vector<AttachmentV3> attachments = stage_attachments(file.attachments, referenced, moved);
  // Held in a local until the install, so a failure has no header time to put back.
  SecureString updated_at = later_timestamp(file.header.updated_at.view(), document.updated_at.view());

  // Run at once as a lambda so that each failure inside it reaches the single rollback below.
  auto manifest = [&]() -> Result<ManifestV3, CoreError> {
    if (auto counts = check_rebuilt_file_counts(devices.size(), records.size(), attachments); !counts) {
      return fail(std::move(counts).error());
    }
    // The header already lists the new grant but still has its old time, so the staged time is put
    // into the view and the manifest covers the header as it will be installed.
    ManifestHeaderView covered = ManifestHeaderView::of(file.header);
    covered.updated_at = updated_at.view();
    auto sealed = seal_manifest(vault.root_key, covered, records, attachments, random);
    if (!sealed) return sealed;
    // Measured as it would be installed: the staged parts swapped in, then back.
    const auto swap_staged = [&] {
      std::swap(file.records, records);
      std::swap(file.attachments, attachments);
      std::swap(file.header.updated_at, updated_at);
      std::swap(file.manifest, *sealed);
    };
    swap_staged();
    auto bound = check_reopening_bound(file);
    // Swapping twice restores both sides. This must come before the bound is tested, since the
    // rollback expects the staged parts in the locals.
    swap_staged();
    if (!bound) return fail(std::move(bound).error());
    return sealed;
  }();
  if (!manifest) {
    restore_attachments(file.attachments, attachments, moved);
    return_kept_records(*resealed, records, file.records);
    // The position is still right because nothing else has been added to or removed from the
    // registry since the insertion.
    if (granted) devices.erase(devices.begin() + static_cast<std::ptrdiff_t>(grant_position));
    return fail(manifest.error());
  }
  // No step from here on reports a failure. Attachments left unreferenced go away when the file's
  // list is replaced.
  file.records = std::move(records);
  install_resealed_payloads(std::move(*resealed), vault.record_map);
  file.attachments = std::move(attachments);
  file.header.updated_at = std::move(updated_at);
  file.manifest = std::move(*manifest);
  // The records now hold the document as it is.
  changed.clear();
  return ok_value;
}

}  // namespace tolvane::core
