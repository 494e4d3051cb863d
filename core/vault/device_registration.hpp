#pragma once
// Turning the session's document into the session's vault file before the
// file leaves the library: the session's device registered (granted the root
// key when new), the header's updatedAt carried forward, the document
// resealed into records, unreferenced attachments dropped, a new manifest.

#include <set>
#include <string_view>
#include <vector>

#include "core/document/document_changes.hpp"
#include "core/document/vault_plaintext.hpp"
#include "core/vault/reopening_bound.hpp"
#include "core/vault/unlocked_vault.hpp"
#include "support/random_source.hpp"

namespace tolvane::core {

// All or nothing: the new parts are built aside and swapped in only when
// every step and the rebuilt file's count limits pass, so a failure leaves
// the session's vault as it was. Errors: the document's CorruptVault;
// InvalidInput "device identity conflicts with the registry" when the
// session's device id has a grant that is not active with its keys;
// InvalidInput "device registry is full" when the device has no grant and the
// registry is at its limit (before any key work); InvalidInput "vault file
// exceeds the format's limits" for a rebuilt file the structure check would
// refuse; InvalidInput "vault file too large to reopen" for a rebuilt file
// over the reopening bound; the grant's, reseal's and manifest's errors (RandomFailure when one
// of their draws from `random` fails).
Status<CoreError> check_device_registration(UnlockedVaultV3& vault, const TolvaneVaultPlaintext& document,
                                            RandomSource& random);
// The same for a session that keeps the changes of its document since its
// records were last sealed (DocumentChanges): only what `changed` names is
// validated item by item and compared with its records. On success the
// records hold the document and `changed` is cleared; on failure it stays.
Status<CoreError> check_device_registration(UnlockedVaultV3& vault, const TolvaneVaultPlaintext& document,
                                            DocumentChanges& changed, RandomSource& random);

// The count limits of the structure check (grants, records, attachments and
// the total of chunks) on a file this library built; InvalidInput when one is
// broken. Every rebuilt file passes here, and through check_reopening_bound
// (reopening_bound.hpp), before it is installed.
Status<CoreError> check_rebuilt_file_counts(std::size_t devices, std::size_t records,
                                            std::span<const AttachmentV3> attachments);

// Adds the text ids of an item's attachments, and of those of every history
// snapshot's item, to `ids`.
void collect_attachment_ids(const JsonValue& item, std::set<std::string_view, std::less<>>& ids);

}  // namespace tolvane::core
