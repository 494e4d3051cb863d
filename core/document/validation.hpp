#pragma once
// The document validation: the schema of items, folders and settings. Every
// document is validated before a session holds it or it is committed. It only
// reads; the first failing rule ends it. Every failure is CorruptVault whose
// text names the rule that refused: the member names from the checked value
// down to the refused member, joined by "." ("items.urls", "settings.recovery",
// "items.history.name" for a history snapshot's name, "items.id" for an item
// id given twice; "items" alone for an item that is not an object).

#include <cstddef>

#include "core/document/document_changes.hpp"
#include "core/document/vault_plaintext.hpp"
#include "support/errors.hpp"
#include "support/json/json_value.hpp"
#include "support/result.hpp"

namespace tolvane::core {

inline constexpr std::size_t kMaxItems = 100'000;
inline constexpr std::size_t kMaxFolders = 100'000;

// How deep an item may nest, its own object counted as level 1. The readers
// of stored text allow 127 levels. A stored item is the `data` of a record
// body, so the item may take 126 of them. The next change of the item keeps
// this version, without `history` and `passkeys`, as a history snapshot:
// record body (1), item (2), `history` (3), history entry (4), snapshot (5).
// So what a snapshot would keep may take at most 127 - 4 levels. An item
// within both bounds is readable now and after any number of changes, since
// a snapshot never carries history of its own.
inline constexpr std::size_t kMaxItemDepth = 126;
inline constexpr std::size_t kMaxSnapshotDepth = 123;

Status<CoreError> validate_vault_model(const TolvaneVaultPlaintext& document);
// The same, with the item and folder rules only for the entities `changed`
// names: the others passed them before, as they are. The rules across the
// document (unique ids) and those of its header and settings apply in full.
Status<CoreError> validate_vault_model(const TolvaneVaultPlaintext& document, const DocumentChanges& changed);

// One item as the document rules take it; `history_allowed` is false for a
// history snapshot. The import checks what it builds with it.
Status<CoreError> check_vault_item(const JsonValue& item, bool history_allowed);

// One-time-code entries, folders and settings.
Status<CoreError> check_totp_config(const JsonValue& value);
Status<CoreError> check_vault_folder(const JsonValue& value);
Status<CoreError> check_vault_settings(const JsonValue& value);

}  // namespace tolvane::core
