/*
 * Compares, clones and wipes a whole vault document member by member. The full comparison builds
 * on the one outside items and folders, which DocumentChanges::note also uses alone while it
 * matches the entities by id itself.
 */
#include "core/document/document_copy.hpp"

namespace tolvane::core {

bool same_outside_entities(const TolvaneVaultPlaintext& a, const TolvaneVaultPlaintext& b) noexcept {
  return a.version == b.version && a.id.view() == b.id.view() && a.created_at.view() == b.created_at.view() &&
         a.updated_at.view() == b.updated_at.view() && a.settings == b.settings;
}

bool vault_document_eq(const TolvaneVaultPlaintext& a, const TolvaneVaultPlaintext& b) noexcept {
  // Position counts: the same items in another order make the documents unequal.
  return same_outside_entities(a, b) && a.items == b.items && a.folders == b.folders;
}

TolvaneVaultPlaintext clone_vault_document(const TolvaneVaultPlaintext& document) {
  // A member added to TolvaneVaultPlaintext must be added here and to the comparisons, or copies
  // lose it silently.
  TolvaneVaultPlaintext copy;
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

void wipe_vault_document(TolvaneVaultPlaintext& document) noexcept { document.wipe(); }

}  // namespace tolvane::core
