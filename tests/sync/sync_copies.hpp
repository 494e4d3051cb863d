#pragma once
// Copies of one vault for the merge tests: a vault created once, opened in
// sessions of their own by its root key (no password work), each edited and
// saved apart as the library saves; and the means to craft what another
// writer holding the root key could put into a copy.

#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/document/document_copy.hpp"
#include "core/vault/attachments.hpp"
#include "core/vault/credential_wrap_internal.hpp"
#include "core/vault/device_registration.hpp"
#include "core/vault/manifest.hpp"
#include "core/vault/record_revision.hpp"
#include "core/vault/vault_create.hpp"
#include "core/vault/vault_open.hpp"
#include "core/vault/vault_structure.hpp"
#include "core/vault_file/vault_file.hpp"
#include "vault/vault_fixture.hpp"

namespace tolvane::core::test {

inline constexpr V2KdfParams kCheapest{3, 65'536, 1, 19};
inline constexpr std::string_view kPassword = "pw";
inline constexpr std::string_view kNow = "2025-05-06T07:08:09+00:00";

template <class T, class E>
T must(Result<T, E> result, const char* what) {
  if (!result) throw std::runtime_error(std::string("test setup failed: ") + what);
  return std::move(*result);
}
inline void must(Status<CoreError> status, const char* what) {
  if (!status) throw std::runtime_error(std::string("test setup failed: ") + what);
}

// An item or folder object; `extra` is spliced in before the closing brace.
inline std::string item_json(std::string_view id, std::string_view name, std::string_view extra = "") {
  return R"({"id":")" + std::string(id) + R"(","name":")" + std::string(name) +
         R"(","createdAt":"2024-01-01T00:00:00Z","updatedAt":"2024-01-02T00:00:00Z")" + std::string(extra) + "}";
}
inline std::string folder_json(std::string_view id, std::string_view name) { return item_json(id, name); }
inline std::string attachments_json(std::initializer_list<std::pair<std::string_view, std::size_t>> refs) {
  std::string out = R"(,"attachments":[)";
  for (const auto& [id, size] : refs) {
    out += (out.back() == '[' ? "" : ",") + std::string(R"({"id":")") + std::string(id) +
           R"(","name":"f","mimeType":"","createdAt":"2025-01-01T00:00:00.000Z","size":)" + std::to_string(size) + "}";
  }
  return out + "]";
}

inline TolvaneVaultPlaintext document_of(std::initializer_list<std::string> items,
                                         std::initializer_list<std::string> folders = {}) {
  auto list = [](std::initializer_list<std::string> values) {
    std::string out = "[";
    for (const std::string& v : values) out += (out.size() > 1 ? "," : "") + v;
    return out + "]";
  };
  return must(parse_vault_plaintext(R"({"version":1,"id":"d","createdAt":"2024-01-01T00:00:00Z",)"
                                    R"("updatedAt":"2024-01-02T00:00:00Z","items":)" +
                                    list(items) + R"(,"folders":)" + list(folders) + R"(,"settings":{}})"),
              "document");
}

// The created vault: items i1 "Mail" and i2 "Bank", folder f1 "Work".
struct CreatedVault {
  SecureString text;
  RootKey root_key;
  SecureString vault_id;
};
inline const CreatedVault& created_vault() {
  static const CreatedVault created = [] {
    UnlockedVaultV3 vault = must(
        detail::create_vault_v3_with(
            kCheapest, document_of({item_json("i1", "Mail"), item_json("i2", "Bank")}, {folder_json("f1", "Work")}),
            as_bytes(kPassword), std::nullopt, std::nullopt, system_random_source()),
        "create");
    return CreatedVault{file_text(vault.file), std::move(vault.root_key), vault.vault_id.clone()};
  }();
  return created;
}

inline VaultFileV3 parse_file(std::string_view text) {
  return std::get<VaultFileV3>(must(parse_vault_file(text), "parse"));
}
inline VaultFileV3 reread(const VaultFileV3& file) { return parse_file(file_text(file).view()); }

// The same identity again, through its binary form.
inline DeviceIdentity same_identity(const DeviceIdentity& identity) {
  return must(parse_device_identity(must(encode_device_identity(identity), "encode identity")), "parse identity");
}

// One session of the vault, opened from a copy's text.
struct Copy {
  OpenedVault opened;

  explicit Copy(std::string_view text, std::optional<DeviceIdentity> identity = std::nullopt)
      : opened(must(finish_unlock_v3(parse_file(text), created_vault().root_key.clone(), std::move(identity), kNow,
                                     system_random_source()),
                    "open")) {}

  UnlockedVaultV3& vault() { return opened.vault; }
  const TolvaneVaultPlaintext& document() const { return opened.document; }
  SecureString text() const { return file_text(opened.vault.file); }

  // The document edited to `next` and saved: its file rebuilt.
  void save(const TolvaneVaultPlaintext& next) {
    opened.changes.note(opened.document, next);
    must(check_device_registration(opened.vault, next, opened.changes, system_random_source()), "save");
    opened.document = clone_vault_document(next);
  }
  void save() { save(clone_vault_document(opened.document)); }
  // `next` references attachment `id` of item `item_id`; its bytes are added.
  void attach(const TolvaneVaultPlaintext& next, std::string_view item_id, std::string_view id,
              std::string_view bytes) {
    opened.changes.note(opened.document, next);
    const AttachmentRequest request{item_id, id, as_bytes(bytes)};
    must(add_attachments(opened.vault, next, opened.changes, {&request, 1}, system_random_source()), "attach");
    opened.document = clone_vault_document(next);
  }
};

inline SecureString record_id_of(std::string_view type, std::string_view entity_id) {
  const CreatedVault& v = created_vault();
  return must(compute_record_id(v.root_key, v.vault_id.view(), type, entity_id), "record id");
}

inline const RecordRevisionV3* revision_of(const VaultFileV3& file, std::string_view record_id) {
  const auto at = std::find_if(file.records.begin(), file.records.end(),
                               [&](const RecordRevisionV3& r) { return r.record_id.view() == record_id; });
  return at == file.records.end() ? nullptr : &*at;
}
inline const AttachmentV3* attachment_of(const VaultFileV3& file, std::string_view id) {
  const auto at = std::find_if(file.attachments.begin(), file.attachments.end(),
                               [&](const AttachmentV3& a) { return a.attachment_id.view() == id; });
  return at == file.attachments.end() ? nullptr : &*at;
}

// What another writer holding the root key could do to a file: a record
// sealed by `signer` (whose grant the file must hold) in place of the
// current one, and the manifest sealed again over whatever was changed.
inline void reseal_manifest(VaultFileV3& file) {
  file.manifest = must(seal_manifest(created_vault().root_key, ManifestHeaderView::of(file.header), file.records,
                                     file.attachments, system_random_source()),
                       "manifest");
}
inline void craft_record(VaultFileV3& file, const DeviceIdentity& signer, const RecordPayloadV3& payload) {
  const CreatedVault& v = created_vault();
  const SecureString id = record_id_of(payload.entity_type.view(), payload.entity_id.view());
  const RecordRevisionV3* old = revision_of(file, id.view());
  std::optional<SecureString> parent;
  if (old != nullptr) parent = old->revision_id.clone();
  RecordRevisionV3 revision =
      must(seal_record_revision(v.root_key, v.vault_id.view(), signer, id.view(), std::move(parent),
                                "2024-09-09T00:00:00Z", payload, system_random_source()),
           "seal record");
  if (old != nullptr) {
    file.records[static_cast<std::size_t>(old - file.records.data())] = std::move(revision);
  } else {
    file.records.push_back(std::move(revision));
  }
  reseal_manifest(file);
}

// Everything of a session's vault a failed operation must leave alone.
inline std::string vault_state(const UnlockedVaultV3& vault) {
  std::string out(file_text(vault.file).view());
  for (const auto& [id, payload] : vault.record_map) {
    out += "|" + std::string(id.view()) + "=" + std::string(encode_record_payload(payload).view());
  }
  return out + "|" + std::string(vault.device_identity.device_id.view());
}

inline std::string document_text(const TolvaneVaultPlaintext& document) {
  SecureString out;
  write_vault_plaintext_json(document, out);
  return std::string(out.view());
}

}  // namespace tolvane::core::test
