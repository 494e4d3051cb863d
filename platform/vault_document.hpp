#pragma once
// The decrypted vault document a session holds, and the three things the
// session machinery does with one: compare, deep-copy and wipe. The record
// itself, with its readers, writers and validation, is the vault-file code's.

#include "core/document/vault_plaintext.hpp"

namespace tolvane::platform {

using VaultDocument = core::TolvaneVaultPlaintext;

// Kind-sensitive deep equality, member by member, stopping at the first
// difference: the integer 1 and the float 1.0 differ.
bool vault_document_eq(const VaultDocument& a, const VaultDocument& b) noexcept;

// An independent deep copy.
VaultDocument clone_vault_document(const VaultDocument& document);

// Overwrites with zeros, in place, the three texts and every string inside the
// items, folders and settings (which are left empty). The structure stays for
// the caller to release.
void wipe_vault_document(VaultDocument& document) noexcept;

}  // namespace tolvane::platform
