#pragma once
// Copies of one format-3 vault for the sync tests. The base vault holds the
// items "a" (Alpha, with the attachment "att-a") and "b" (Beta) and the
// folder "f" (Work), and grants two devices: the session's and a peer.
// Copies are edited apart through core's own save, or crafted with the root
// key (revisions sealed by hand, registries and lists changed, the manifest
// sealed again), as another device or an attacker holding the key could.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/devices/device_identity.hpp"
#include "core/document/vault_plaintext.hpp"
#include "core/vault/unlocked_vault.hpp"
#include "core/vault/vault_open.hpp"
#include "support/time.hpp"

namespace tolvane::core::test {

inline constexpr std::string_view kSyncNow = "2025-05-06T07:08:09+00:00";
// The same instant as the clock reading a merge takes.
inline const UtcDateTime kSyncMoment = parse_rfc3339(kSyncNow).value();
inline constexpr std::string_view kBaseItemTime = "2024-01-02T00:00:00.000Z";
// The bytes of the base vault's attachment.
inline constexpr std::string_view kAttachmentBytes = "attachment bytes of a";

struct SyncBase {
  SecureString text;
  RootKey root_key;
  SecureBytes device;  // the session's identity (its binary form)
  SecureBytes peer;    // another granted device's
};
const SyncBase& sync_base();

DeviceIdentity identity_from(const SecureBytes& blob);
VaultFileV3 read_file(std::string_view text);
VaultFileV3 copy_file(const VaultFileV3& file);

// The base vault unlocked by the session's device.
OpenedVault open_base();

// The session's document edited and its file rebuilt, as a save does.
void save_edit(OpenedVault& session, const std::function<void(TolvaneVaultPlaintext&)>& edit);
// The base edited in a session of its own: that session's file.
VaultFileV3 edited_copy(const std::function<void(TolvaneVaultPlaintext&)>& edit);

// Document edits.
JsonValue& item_of(TolvaneVaultPlaintext& document, std::string_view id);
void set_member(TolvaneVaultPlaintext& document, std::string_view item_id, std::string_view name,
                std::string_view value, std::string_view updated_at);

// A record's id in the base vault.
SecureString record_id_of(std::string_view entity_type, std::string_view entity_id);
const RecordRevisionV3& revision_of(const VaultFileV3& file, std::string_view record_id);

// Seals `payload` as the new revision of `record_id` (parent: the record's
// revision in `file`, if any), signed by `signer`, and seals a new manifest.
void put_revision(VaultFileV3& file, std::string_view record_id, const RecordPayloadV3& payload,
                  std::string_view timestamp, const DeviceIdentity& signer);
// A new manifest over the file as it stands.
void reseal_manifest(VaultFileV3& file);

}  // namespace tolvane::core::test
