#pragma once
// The decrypted vault document a session holds. The record, with its readers,
// writers and validation, is the vault-file code's; comparing, deep-copying
// and wiping a whole document are the document code's, shared with the
// services that build new documents.

#include "core/document/document_copy.hpp"
#include "core/document/vault_plaintext.hpp"

namespace tolvane::platform {

using VaultDocument = core::TolvaneVaultPlaintext;

using core::clone_vault_document;
using core::vault_document_eq;
using core::wipe_vault_document;

}  // namespace tolvane::platform
