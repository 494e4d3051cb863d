/*
 * Builds one small vault per process and hands out sessions, files and edited copies of it. The
 * base is kept as text with its root key and two identity blobs, and each session or file is
 * parsed anew from that text, so changes never reach the shared copy. save_edit takes a document
 * through the library's rebuild, while put_revision seals a single record directly and so can
 * produce files an ordinary save would not. Code that alters a header, record or attachment by
 * hand calls reseal_manifest afterwards. Failed library calls throw, which ends the test that made
 * them.
 */
#include "sync/sync_copies.hpp"

#include <algorithm>
#include <stdexcept>

#include "core/document/document_copy.hpp"
#include "core/vault/attachments.hpp"
#include "core/vault/device_grant.hpp"
#include "core/vault/file_rebuild.hpp"
#include "core/vault/manifest.hpp"
#include "core/vault/record_revision.hpp"
#include "core/vault/vault_create.hpp"
#include "core/vault/vault_structure.hpp"
#include "core/vault_file/vault_file.hpp"
#include "support/codec.hpp"
#include "vault/vault_fixture.hpp"

namespace tolvane::core::test {
namespace {

constexpr V2KdfParams kCheapest{3, 65'536, 1, 19};

// Takes the result by value and moves the value out, so types that cannot be copied pass through
// as well.
template <class T, class E>
T must(Result<T, E> result, const char* what) {
  if (!result) throw std::runtime_error(what);
  return std::move(result).value();
}

// Both forms are the same document except for item a's attachment list, whose size comes from the
// bytes themselves. The ids "d", "a", "b" and "f" are the ones the tests pass to record_id_of and
// set_member.
TolvaneVaultPlaintext base_document(bool with_attachment) {
  const std::string attachment =
      with_attachment
          ? std::string(R"(,"attachments":[{"id":"att-a","name":"a.txt","mimeType":"text/plain",)") +
                R"("createdAt":"2024-01-02T00:00:00.000Z","size":)" + std::to_string(kAttachmentBytes.size()) + "}]"
          : std::string();
  const std::string text =
      std::string(R"({"version":1,"id":"d","createdAt":"2024-01-01T00:00:00Z","updatedAt":"2024-01-02T00:00:00Z",)") +
      R"("items":[{"id":"a","name":"Alpha","password":"base-secret-a","folderId":"f",)" +
      R"("createdAt":"2024-01-01T00:00:00.000Z","updatedAt":"2024-01-02T00:00:00.000Z")" + attachment + "}," +
      R"({"id":"b","name":"Beta","password":"base-secret-b","createdAt":"2024-01-01T00:00:00.000Z",)" +
      R"("updatedAt":"2024-01-02T00:00:00.000Z"}],)" +
      R"("folders":[{"id":"f","name":"Work","createdAt":"2024-01-01T00:00:00.000Z",)" +
      R"("updatedAt":"2024-01-01T00:00:00.000Z"}],"settings":{}})";
  return must(parse_vault_plaintext(text), "base document");
}

SyncBase make_base() {
  SyncBase base;
  DeviceIdentity device = new_identity();
  const DeviceIdentity peer = new_identity("2024-01-03T00:00:00Z");
  // The blobs are encoded first because `device` is moved into the new vault below.
  base.device = must(encode_device_identity(device), "device blob");
  base.peer = must(encode_device_identity(peer), "peer blob");
  UnlockedVaultV3 created =
      must(detail::create_vault_v3_with(kCheapest, base_document(false), as_bytes("pw"), std::nullopt,
                                        std::move(device), kNoReopeningBound, system_random_source()),
           "created vault");
  // The attachment, then the peer's grant, as later saves would add them.
  DocumentChanges changes;
  const TolvaneVaultPlaintext with_attachment = base_document(true);
  const AttachmentRequest request{"a", "att-a", as_bytes(kAttachmentBytes)};
  if (!add_attachments(created, with_attachment, changes, {&request, 1}, kNoReopeningBound, system_random_source())) {
    throw std::runtime_error("base attachment");
  }
  auto& devices = created.file.header.devices;
  devices.push_back(must(grant_root_key_to_device(created.root_key, created.vault_id.view(), device_descriptor_of(peer),
                                                  system_random_source()),
                         "peer grant"));
  std::sort(devices.begin(), devices.end(),
            [](const DeviceGrantV3& x, const DeviceGrantV3& y) { return x.device_id.view() < y.device_id.view(); });
  // Sealed last, over the header with both grants, the records and the attachment. reseal_manifest
  // cannot be used here: it calls sync_base(), whose static is still being initialised by this
  // very function.
  created.file.manifest = must(seal_manifest(created.root_key, ManifestHeaderView::of(created.file.header),
                                             created.file.records, created.file.attachments, system_random_source()),
                               "base manifest");
  if (!check_vault_structure(created.file)) throw std::runtime_error("base structure");
  base.text = file_text(created.file);
  base.root_key = created.root_key.clone();
  return base;
}

}  // namespace

const SyncBase& sync_base() {
  // Built on the first call and shared from then on. If make_base throws, the static stays
  // uninitialised and the next call tries again.
  static const SyncBase base = make_base();
  return base;
}

DeviceIdentity identity_from(const SecureBytes& blob) { return must(parse_device_identity(blob), "identity"); }

VaultFileV3 read_file(std::string_view text) {
  // A file of another format version parses but is not a VaultFileV3, and std::get then throws.
  return std::get<VaultFileV3>(must(parse_vault_file(text), "vault file"));
}

// Copies by writing the file out and parsing it again, so the file has to be one the parser
// accepts.
VaultFileV3 copy_file(const VaultFileV3& file) { return read_file(file_text(file).view()); }

// Starts from the root key instead of the password, as the base device. The key is cloned so that
// the shared one stays with the base.
OpenedVault open_base() {
  const SyncBase& base = sync_base();
  return must(finish_unlock_v3(read_file(base.text.view()), base.root_key.clone(), identity_from(base.device), kSyncNow,
                               system_random_source()),
              "base session");
}

void save_edit(OpenedVault& session, const std::function<void(TolvaneVaultPlaintext&)>& edit) {
  // The edit works on a clone, and the session takes it over only after the rebuild has succeeded.
  // When either throws, session.document is still the old one.
  TolvaneVaultPlaintext next = clone_vault_document(session.document);
  edit(next);
  if (!rebuild_vault_file(session.vault, next, kNoReopeningBound, system_random_source()))
    throw std::runtime_error("save");
  session.document = std::move(next);
}

VaultFileV3 edited_copy(const std::function<void(TolvaneVaultPlaintext&)>& edit) {
  // Always starts from the base, so two edited copies, or a copy and an edited session, are
  // branches of one state.
  OpenedVault other = open_base();
  save_edit(other, edit);
  return std::move(other.vault.file);
}

JsonValue& item_of(TolvaneVaultPlaintext& document, std::string_view id) {
  for (JsonValue& item : document.items) {
    // Expects every item to have a text id, as the base's items do. The returned reference lasts
    // only until the item list changes.
    if (item.find("id")->as_string()->view() == id) return item;
  }
  throw std::runtime_error("no such item");
}

void set_member(TolvaneVaultPlaintext& document, std::string_view item_id, std::string_view name,
                std::string_view value, std::string_view updated_at) {
  JsonObject& item = *item_of(document, item_id).as_object();
  item.set(name, JsonValue(value));
  item.set("updatedAt", JsonValue(updated_at));
}

SecureString record_id_of(std::string_view entity_type, std::string_view entity_id) {
  // The id is computed, not looked up, so an entity the base does not hold gets its id too.
  const SyncBase& base = sync_base();
  return must(
      compute_record_id(base.root_key, read_file(base.text.view()).header.vault_id.view(), entity_type, entity_id),
      "record id");
}

const RecordRevisionV3& revision_of(const VaultFileV3& file, std::string_view record_id) {
  for (const RecordRevisionV3& r : file.records) {
    if (r.record_id.view() == record_id) return r;
  }
  throw std::runtime_error("no such record");
}

void put_revision(VaultFileV3& file, std::string_view record_id, const RecordPayloadV3& payload,
                  std::string_view timestamp, const DeviceIdentity& signer) {
  auto at = std::find_if(file.records.begin(), file.records.end(),
                         [&](const RecordRevisionV3& r) { return r.record_id.view() == record_id; });
  std::optional<SecureString> parent;
  // The replaced revision becomes the parent; a record new to the file has none.
  if (at != file.records.end()) parent = at->revision_id.clone();
  RecordRevisionV3 sealed =
      must(seal_record_revision(sync_base().root_key, file.header.vault_id.view(), signer, record_id, std::move(parent),
                                timestamp, payload, system_random_source()),
           "revision");
  if (at != file.records.end()) {
    *at = std::move(sealed);
  } else {
    // Keeps the records in ascending order of id: between "a" and "c", a new "b" is placed before
    // "c", and an id above all others goes to the end.
    const auto place = std::find_if(file.records.begin(), file.records.end(),
                                    [&](const RecordRevisionV3& r) { return r.record_id.view() > record_id; });
    file.records.insert(place, std::move(sealed));
  }
  reseal_manifest(file);
}

void reseal_manifest(VaultFileV3& file) {
  // Uses the base's root key, so it only suits files of the base vault.
  file.manifest = must(seal_manifest(sync_base().root_key, ManifestHeaderView::of(file.header), file.records,
                                     file.attachments, system_random_source()),
                       "manifest");
}

}  // namespace tolvane::core::test
