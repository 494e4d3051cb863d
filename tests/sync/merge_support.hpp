#pragma once
// What the merge tests add to the sync copies (sync_copies.hpp): sessions of
// the base vault for any device, attachments added as the library adds them,
// the caller's answers, the session state a refused merge must leave alone,
// and the checks every merged file passes.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/document/document_copy.hpp"
#include "core/sync/sync_merge.hpp"
#include "core/vault/attachments.hpp"
#include "core/vault/file_rebuild.hpp"
#include "core/vault/record_revision.hpp"
#include "core/vault/vault_structure.hpp"
#include "support/codec.hpp"
#include "support/json/json_writer.hpp"
#include "sync/sync_copies.hpp"
#include "vault/outside_decryptor.hpp"
#include "vault/vault_fixture.hpp"

namespace tolvane::core::test {

// A session of a copy's text for `identity`; without one, for a new device
// that no registry holds yet.
inline OpenedVault open_copy(std::string_view text, std::optional<DeviceIdentity> identity = std::nullopt) {
  return finish_unlock_v3(read_file(text), sync_base().root_key.clone(), std::move(identity), kSyncNow,
                          system_random_source())
      .value();
}
inline OpenedVault open_copy(std::string_view text, const SecureBytes& identity) {
  return open_copy(text, identity_from(identity));
}

// The session's document edited to reference attachment `id` of `item_id`,
// whose bytes are added as attachment.add adds them, then saved: the file is
// one a copy could hold.
inline void attach(OpenedVault& session, const std::function<void(TolvaneVaultPlaintext&)>& edit,
                   std::string_view item_id, std::string_view id, std::string_view bytes) {
  TolvaneVaultPlaintext next = clone_vault_document(session.document);
  edit(next);
  const AttachmentRequest request{item_id, id, as_bytes(bytes)};
  DocumentChanges everything;
  if (!add_attachments(session.vault, next, everything, {&request, 1}, kNoReopeningBound, system_random_source()) ||
      !rebuild_vault_file(session.vault, next, everything, kNoReopeningBound, system_random_source())) {
    throw std::runtime_error("attach");
  }
  session.document = std::move(next);
}
// An attachment reference of `size` bytes, as the item lists it.
inline JsonValue attachment_list(std::string_view id, std::size_t size) {
  return json(R"([{"id":")" + std::string(id) +
              R"(","name":"f","mimeType":"","createdAt":"2025-01-01T00:00:00.000Z","size":)" + std::to_string(size) +
              "}]");
}
inline JsonValue new_item(std::string_view id, std::string_view name) {
  return json(R"({"id":")" + std::string(id) + R"(","name":")" + std::string(name) +
              R"(","createdAt":"2024-01-01T00:00:00.000Z","updatedAt":"2024-01-02T00:00:00.000Z"})");
}

inline const AttachmentV3* attachment_of(const VaultFileV3& file, std::string_view id) {
  const auto at = std::find_if(file.attachments.begin(), file.attachments.end(),
                               [&](const AttachmentV3& a) { return a.attachment_id.view() == id; });
  return at == file.attachments.end() ? nullptr : &*at;
}

// The caller's answers: choices by conflict id (sorted here) and the wrap's.
inline SyncResolution choices(std::vector<std::pair<std::string, std::string>> entries,
                              std::optional<std::string> wrap = std::nullopt) {
  std::sort(entries.begin(), entries.end());
  SyncResolution resolution;
  for (const auto& [key, value] : entries) {
    resolution.record_choices.emplace_back(SecureString(std::string_view(key)), SecureString(std::string_view(value)));
  }
  if (wrap) resolution.credential_wrap_choice = SecureString(std::string_view(*wrap));
  return resolution;
}
inline std::string conflict_key(std::string_view type, std::string_view entity_id) {
  return "record:" + std::string(record_id_of(type, entity_id).view());
}

// Everything of a session's vault that a refused merge must leave as it was.
inline std::string vault_state(const UnlockedVaultV3& vault) {
  std::string out(file_text(vault.file).view());
  for (const auto& [id, payload] : vault.record_map) {
    out += "|" + std::string(id.view()) + "=" + std::string(encode_record_payload(payload).view());
  }
  return out + "|" + std::string(vault.device_identity.device_id.view());
}

using AttachmentBytes = std::map<std::string, std::string>;

// The session's file after a merge: it opens with the root key into the
// returned document and the session's record map, and the outside reader
// opens it with `password` (records, manifest, this device's grant and the
// attachments, which are exactly `attachments`).
inline void expect_merged_file_opens(const UnlockedVaultV3& vault, const TolvaneVaultPlaintext& merged,
                                     std::string_view password, const AttachmentBytes& attachments) {
  ASSERT_TRUE(check_vault_structure(vault.file).ok());
  auto opened = open_records_v3(copy_file(vault.file), vault.root_key);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(document_text(opened->document).view(), document_text(merged).view());
  ASSERT_EQ(opened->record_map.size(), vault.record_map.size());
  for (const auto& [id, payload] : opened->record_map) {
    const auto held = vault.record_map.find(id.view());
    ASSERT_NE(held, vault.record_map.end());
    EXPECT_EQ(encode_record_payload(payload).view(), encode_record_payload(held->second).view());
  }

  SecureString input = SecureString(std::string_view("{\"vault\":"));
  write_vault_file_v3_json(vault.file, input);
  input.append(",\"password\":");
  append_json_string(input, password);
  input.append(",\"keyfile\":null,\"document\":");
  write_vault_plaintext_json(merged, input);
  input.append(",\"devices\":[");
  append_json_string(input, base64url_encode(encode_device_identity(vault.device_identity).value()));
  input.append("],\"attachments\":{");
  for (const auto& [id, bytes] : attachments) {
    if (input.back() != '{') input.push_back(',');
    append_json_string(input, id);
    input.push_back(':');
    append_json_string(input, base64_encode(as_bytes(bytes)));
  }
  input.append("}}");
  EXPECT_EQ(tolvane::test::run_outside_decryptor(input.view()).answer, "ok");
}

}  // namespace tolvane::core::test
