/*
 * Compares, deep-copies and wipes whole vault documents. The comparison and the copy each spell
 * out the same seven members, so a member added to the document has to be added to both.
 */
#include "platform/vault_document.hpp"

namespace tolvane::platform {

bool vault_document_eq(const VaultDocument& a, const VaultDocument& b) noexcept {
  // The short fields come first, so documents that differ in version, id or a timestamp are told
  // apart without walking items and folders.
  return a.version == b.version && a.id.view() == b.id.view() && a.created_at.view() == b.created_at.view() &&
         a.updated_at.view() == b.updated_at.view() && a.items == b.items && a.folders == b.folders &&
         a.settings == b.settings;
}

VaultDocument clone_vault_document(const VaultDocument& document) {
  VaultDocument copy;
  copy.version = document.version;
  copy.id = document.id.clone();
  copy.created_at = document.created_at.clone();
  copy.updated_at = document.updated_at.clone();
  copy.items.reserve(document.items.size());
  for (const JsonValue& item : document.items) copy.items.push_back(item.clone());
  copy.folders.reserve(document.folders.size());
  for (const JsonValue& folder : document.folders) copy.folders.push_back(folder.clone());
  copy.settings = document.settings.clone();
  return copy;
}

void wipe_vault_document(VaultDocument& document) noexcept { document.wipe(); }

}  // namespace tolvane::platform
