#pragma once
// Merging the session's copy of a format-3 vault with another copy into a
// new generation this device signs: every record taken whole from the side
// its default or the caller's choice names, then the folder tree those
// records make put right as the folder operations keep it (the records that
// changes sealed anew here), the structure record rebuilt and re-signed, the
// registries merged, one credential wrap taken, the attachments still
// referenced kept, a new manifest.

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/document/vault_plaintext.hpp"
#include "core/sync/sync_comparison.hpp"
#include "support/random_source.hpp"
#include "support/reopening_bound.hpp"
#include "support/time.hpp"

namespace tolvane::core {

// The caller's answer to a review. Choices are the texts as given ("local"
// and "remote" are the only ones taken), keyed by conflict id in ascending
// byte order.
struct SyncResolution {
  std::vector<std::pair<SecureString, SecureString>> record_choices;
  std::optional<SecureString> credential_wrap_choice;

  const SecureString* choice_for(std::string_view conflict_id) const noexcept;
};

// On success the state's record map and file are the merged generation and
// the merged document is returned; on failure the state is as it was.
// `remote` is consumed: its revisions and attachments are moved, not copied.
// `now` is the request's clock reading: the file's time and the revisions
// sealed here carry it in the "+00:00" form (when it is the latest time), the
// items and folders the tree repair changes in the "Z" form theirs carry.
// Every draw (the history entries and revisions of the repaired records, this
// device's grant when it has none, the structure record, the manifest) comes
// from `random`.
// Refusals come in this order: the comparison's errors; InvalidInput "this
// device was revoked by an authenticated sync peer"; for the lowest recordId
// without a side, "choose the local or remote version for " and its label;
// CorruptVault for structure records that do not agree; "device registry is
// full" (before any key work) and "current device cannot sign the resolved
// generation"; "choose the local or remote credential wrap"; CorruptVault
// for an item the tree repair refiles whose history is not a list (which no
// copy that opened holds); then the merged document's and file's checks
// ("vault file exceeds the format's limits", CorruptVault, "vault file too
// large to reopen" past `reopening_bound`) and RandomFailure for a failed draw.
Result<TolvaneVaultPlaintext, CoreError> merge_sync(UnlockedVaultV3& state, VaultFileV3 remote,
                                                    const SyncResolution& resolution, UtcDateTime now,
                                                    ReopeningBound reopening_bound, RandomSource& random);

// The local order, then the remote ids it lacks, each id once. CorruptVault
// when either is absent, not a list, or lists other than non-empty texts.
Result<std::vector<SecureString>, CoreError> merge_order_lists(const JsonValue* local, const JsonValue* remote);

}  // namespace tolvane::core
