/*
 * Turns a stored format-3 file into an unlocked vault and its document. Both entry points check
 * the structure, get the root key in their own way (password and keyfile, or a device grant) and
 * meet in finish_unlock_v3. From there the manifest is verified, each record is decrypted into the
 * map, and the document is put together from the live payloads. The map stays beside the document,
 * since a later reseal compares against it.
 */
#include "core/vault/vault_open.hpp"

#include <map>
#include <set>

#include "core/document/validation.hpp"
#include "core/vault/device_grant.hpp"
#include "core/vault/manifest.hpp"
#include "core/vault/record_revision.hpp"
#include "core/vault/reseal.hpp"
#include "core/vault/vault_structure.hpp"

namespace tolvane::core {
namespace {

using EntityMap = std::map<std::string_view, const JsonValue*, std::less<>>;

// A missing member, one that is not text and an empty text all end in the same error. The result
// is a copy, so it does not depend on `object` afterwards.
Result<SecureString, CoreError> nonempty_text_member(const JsonValue& object, std::string_view name) {
  const JsonValue* member = object.find(name);
  const SecureString* text = member ? member->as_string() : nullptr;
  if (text == nullptr || text->empty()) return fail(CoreError::corrupt_vault());
  return text->clone();
}

// The texts of metadata member `name`: an array of texts without repeats.
Result<std::vector<std::string_view>, CoreError> order_list(const JsonValue& metadata, std::string_view name) {
  // The views returned borrow from the metadata value, so they hold only while that payload stays
  // in place. Repeats are looked for by the caller, with `unique`.
  const JsonValue* member = metadata.find(name);
  const JsonArray* array = member ? member->as_array() : nullptr;
  if (array == nullptr) return fail(CoreError::corrupt_vault());
  std::vector<std::string_view> ids;
  ids.reserve(array->size());
  for (const JsonValue& element : *array) {
    const SecureString* text = element.as_string();
    if (text == nullptr) return fail(CoreError::corrupt_vault());
    ids.push_back(text->view());
  }
  return ids;
}

// For a, b, a the third insert finds a already present and the result is false; an empty list
// gives true.
bool unique(std::span<const std::string_view> ids) {
  std::set<std::string_view> seen;
  for (std::string_view id : ids) {
    if (!seen.insert(id).second) return false;
  }
  return true;
}

// Clones the entities in the sequence `order` gives, since the map itself is sorted by id. An id
// without an entity fails, but an entity missing from `order` would go unnoticed here, which is
// why the caller compares the sizes first.
Result<JsonArray, CoreError> in_order(std::span<const std::string_view> order, const EntityMap& entities) {
  JsonArray out;
  out.reserve(order.size());
  for (std::string_view id : order) {
    const auto found = entities.find(id);
    if (found == entities.end()) return fail(CoreError::corrupt_vault());
    out.push_back(found->second->clone());
  }
  return out;
}

// Keeps `identity` when the file's grants of its id are all active with its
// public key texts (or there are none); else a new identity made `now`.
Result<DeviceIdentity, CoreError> session_identity(const VaultFileV3& file, std::optional<DeviceIdentity> identity,
                                                   std::string_view now, RandomSource& random) {
  if (identity) {
    // Starts true so that a device without a grant in the file keeps its identity. Each grant of
    // the same id can only turn it false: one active and one inactive grant together mean a new
    // identity.
    bool usable = true;
    for (const DeviceGrantV3& grant : file.header.devices) {
      if (grant.device_id.view() != identity->device_id.view()) continue;
      usable = usable && grant.status.view() == "active" &&
               grant.encryption_public_key.view() == identity->encryption_public_key.view() &&
               grant.signing_public_key.view() == identity->signing_public_key.view();
    }
    if (usable) return std::move(*identity);
    identity.reset();  // its secrets are wiped here
  }
  return generate_device_identity(now, random);
}

}  // namespace

// The maps and pointers here borrow from `record_map`, while the document gets clones, so the
// caller may move the map once this returns.
Result<TolvaneVaultPlaintext, CoreError> assemble_vault_document(const RecordMap& record_map) {
  EntityMap items;
  EntityMap folders;
  const JsonValue* metadata = nullptr;
  const JsonValue* settings = nullptr;
  // Stands in for a live payload without data, so that `slot` is non-null once filled and a second
  // metadata or settings record is still noticed. For metadata the null then fails the is_object
  // check.
  static const JsonValue kNull;
  for (const auto& [record_id, payload] : record_map) {
    // Tombstones stay in the map for later reseals but add nothing to the document.
    if (payload.deleted) continue;
    const std::string_view type = payload.entity_type.view();
    const JsonValue* data = payload.data ? &*payload.data : &kNull;
    if (type == "item" || type == "folder") {
      EntityMap& target = type == "item" ? items : folders;
      // emplace refuses a key it already holds, so two live records for one item id are an error
      // and neither silently wins. An item and a folder may share an id, as they go to separate
      // maps.
      if (!target.emplace(payload.entity_id.view(), data).second) return fail(CoreError::corrupt_vault());
    } else if (type == "metadata" || type == "settings") {
      const JsonValue*& slot = type == "metadata" ? metadata : settings;
      if (slot != nullptr) return fail(CoreError::corrupt_vault());
      slot = data;
    } else {
      return fail(CoreError::corrupt_vault());
    }
  }
  if (metadata == nullptr || !metadata->is_object()) return fail(CoreError::corrupt_vault());
  auto item_order = order_list(*metadata, "itemOrder");
  if (!item_order) return fail(item_order.error());
  auto folder_order = order_list(*metadata, "folderOrder");
  if (!folder_order) return fail(folder_order.error());
  // Equal sizes, no repeats and in_order finding each id together make the list name each entity
  // exactly once. With items a and b, the order "a" fails on size, "a, a" on the repeat, and "a,
  // c" later in in_order.
  if (item_order->size() != items.size() || folder_order->size() != folders.size() || !unique(*item_order) ||
      !unique(*folder_order)) {
    return fail(CoreError::corrupt_vault());
  }

  TolvaneVaultPlaintext document;
  document.version = 1;
  auto id = nonempty_text_member(*metadata, "id");
  if (!id) return fail(id.error());
  auto created_at = nonempty_text_member(*metadata, "createdAt");
  if (!created_at) return fail(created_at.error());
  auto updated_at = nonempty_text_member(*metadata, "updatedAt");
  if (!updated_at) return fail(updated_at.error());
  document.id = std::move(*id);
  document.created_at = std::move(*created_at);
  document.updated_at = std::move(*updated_at);
  auto item_values = in_order(*item_order, items);
  if (!item_values) return fail(item_values.error());
  document.items = std::move(*item_values);
  auto folder_values = in_order(*folder_order, folders);
  if (!folder_values) return fail(folder_values.error());
  document.folders = std::move(*folder_values);
  // Settings may be absent and then become an empty object, whereas a missing metadata record has
  // already failed above.
  document.settings = settings ? settings->clone() : JsonValue(JsonObject{});
  // The checks above cover only how the records fit together; the contents of items, folders and
  // settings are judged here, on the finished document.
  if (auto valid = validate_vault_model(document); !valid) return fail(std::move(valid).error());
  return document;
}

// The manifest is verified before any record is decrypted, so a file that fails it never reaches
// the opener.
Result<OpenedRecords, CoreError> open_records_v3(const VaultFileV3& file, const RootKey& root_key) {
  if (auto verified = verify_manifest(root_key, file); !verified) return fail(std::move(verified).error());
  RecordMap record_map;
  {
    RecordOpener opener(root_key, file.header);
    for (const RecordRevisionV3& revision : file.records) {
      auto payload = opener.open(revision);
      if (!payload) return fail(payload.error());
      // If two revisions carry the same record id, the one later in the file's list replaces the
      // earlier, so the map ends with one payload per id.
      record_map.insert_or_assign(revision.record_id.clone(), std::move(*payload));
    }
  }
  auto document = assemble_vault_document(record_map);
  if (!document) return fail(document.error());
  return OpenedRecords{std::move(record_map), std::move(*document)};
}

// Shared end of both unlock paths; the caller must have checked the structure and obtained
// `root_key` from this same file. It owns its arguments, and on failure they are released with it.
Result<OpenedVault, CoreError> finish_unlock_v3(VaultFileV3 file, RootKey root_key,
                                                std::optional<DeviceIdentity> identity, std::string_view now,
                                                RandomSource& random) {
  // Each chunk is decoded and hashed once here; the manifest check below and
  // every later seal use the digests noted.
  if (auto noted = note_chunk_digests(file.attachments); !noted) return fail(std::move(noted).error());
  auto opened = open_records_v3(file, root_key);
  if (!opened) return fail(opened.error());
  // Runs after the records have opened, so a new identity is generated only for a vault that can
  // be read.
  auto device = session_identity(file, std::move(identity), now, random);
  if (!device) return fail(device.error());
  DocumentChanges changes;
  // Cleared only when the list is in the form a reseal leaves; then the next save need compare
  // just what is edited from now on. Otherwise, say with records in the order b, a, `changes`
  // keeps its initial state.
  if (records_in_reseal_form(file.records, opened->record_map)) changes.clear();
  // Copied before `file` is moved into the result below.
  SecureString vault_id = file.header.vault_id.clone();
  return OpenedVault{std::move(opened->document),
                     UnlockedVaultV3{std::move(vault_id), std::move(*device), std::move(file), std::move(root_key),
                                     std::move(opened->record_map), std::nullopt},
                     std::move(changes)};
}

Result<OpenedVault, CoreError> open_vault_v3(VaultFileV3 file, ByteSpan password, Keyfile keyfile,
                                             std::optional<DeviceIdentity> identity, std::string_view now,
                                             RandomSource& random) {
  // Comes before unwrap_root_key, so a malformed file is refused without deriving a key from the
  // password.
  if (auto checked = check_vault_structure(file); !checked) return fail(std::move(checked).error());
  auto root_key = unwrap_root_key(file.header, password, keyfile);
  if (!root_key) return fail(root_key.error());
  return finish_unlock_v3(std::move(file), std::move(*root_key), std::move(identity), now, random);
}

Result<OpenedVault, CoreError> unlock_with_device(VaultFileV3 file, DeviceIdentity identity, std::string_view now,
                                                  RandomSource& random) {
  if (auto checked = check_vault_structure(file); !checked) return fail(std::move(checked).error());
  // `identity` is only read here and moved on afterwards. session_identity still compares it with
  // all grants of its id, so the session may end up with a new identity even though this one
  // opened the vault.
  auto root_key = open_device_grant(file.header.vault_id.view(), file.header.devices, identity);
  if (!root_key) return fail(root_key.error());
  return finish_unlock_v3(std::move(file), std::move(*root_key), std::move(identity), now, random);
}

}  // namespace tolvane::core
