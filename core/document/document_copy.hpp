#pragma once
// The three things a session and the services that build a new document do
// with a whole vault document: compare, deep-copy and wipe.

#include "core/document/vault_plaintext.hpp"

namespace tolvane::core {

// Kind-sensitive deep equality, member by member, stopping at the first
// difference: the integer 1 and the float 1.0 differ.
bool vault_document_eq(const TolvaneVaultPlaintext& a, const TolvaneVaultPlaintext& b) noexcept;
// The same for everything but the items and folders: the version, id,
// timestamps and settings.
bool same_outside_entities(const TolvaneVaultPlaintext& a, const TolvaneVaultPlaintext& b) noexcept;

// An independent deep copy.
TolvaneVaultPlaintext clone_vault_document(const TolvaneVaultPlaintext& document);

// Overwrites with zeros, in place, the three texts and every string inside the
// items, folders and settings (which are left empty). The structure stays for
// the caller to release.
void wipe_vault_document(TolvaneVaultPlaintext& document) noexcept;

}  // namespace tolvane::core
