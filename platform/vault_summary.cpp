/*
 * Turns a session into its JSON summary in two steps: the first copies the values into a plain
 * struct, the second writes that struct without needing the session. Texts are cloned at both
 * steps, so the session, the struct and the JSON each own theirs.
 */
#include "platform/vault_summary.hpp"

#include <utility>
#include <vector>

namespace tolvane::platform {

VaultSummary build_vault_summary(const VaultSession& session) {
  const VaultDocument& document = session.document();
  VaultSummary summary;
  summary.vault_id = session.unlocked().vault_id.clone();
  summary.plaintext_id = document.id.clone();
  summary.created_at = document.created_at.clone();
  summary.updated_at = document.updated_at.clone();
  summary.item_count = document.items.size();
  summary.folder_count = document.folders.size();
  summary.migrated_from_format = session.migrated_from_format();
  // A new session at revision 0 is dirty when it has no persisted revision, and not dirty when
  // that is 0 as well.
  summary.dirty = session.dirty();
  summary.revision = session.revision();
  return summary;
}

JsonValue write_vault_summary(const VaultSummary& summary) {
  JsonObject::Members members;
  // Ten members whichever branch runs below: a missing format is written as null, not left out.
  members.reserve(10);
  members.emplace_back("createdAt", summary.created_at.clone());
  members.emplace_back("deviceIdentityPersistence", "session-only");
  members.emplace_back("dirty", summary.dirty);
  members.emplace_back("folderCount", summary.folder_count);
  members.emplace_back("itemCount", summary.item_count);
  if (summary.migrated_from_format) {
    members.emplace_back("migratedFromFormat", std::uint64_t{*summary.migrated_from_format});
  } else {
    members.emplace_back("migratedFromFormat", nullptr);
  }
  members.emplace_back("plaintextId", summary.plaintext_id.clone());
  members.emplace_back("revision", summary.revision);
  members.emplace_back("updatedAt", summary.updated_at.clone());
  members.emplace_back("vaultId", summary.vault_id.clone());
  return JsonObject::from_members(std::move(members));
}

JsonValue vault_summary_of(const VaultSession& session) { return write_vault_summary(build_vault_summary(session)); }

}  // namespace tolvane::platform
