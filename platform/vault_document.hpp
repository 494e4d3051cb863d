#pragma once
// The decrypted vault document a session holds, and the three things the
// session machinery does with one: compare, deep-copy and wipe.
//
// This is the document slot of a session. The document record with its
// readers, writers and validation lives with the vault-file code; the session
// only needs the members below, so switching the slot to that record touches
// this header and vault_document.cpp alone.

#include <cstdint>

#include "support/json/json_value.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::platform {

struct VaultDocument {
  std::uint8_t version = 1;
  SecureString id;
  SecureString created_at;
  SecureString updated_at;
  JsonArray items;
  JsonArray folders;
  JsonValue settings = JsonObject{};
};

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
