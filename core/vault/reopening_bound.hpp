#pragma once
// The check every vault file built to be handed out passes: its text, escaped
// as a JSON string, must fit the bound its caller hands in. The request
// interface derives that bound from the longest request that can carry a
// file back; the tests hand in smaller ones.

#include "core/vault_file/file_v3.hpp"
#include "support/errors.hpp"
#include "support/reopening_bound.hpp"
#include "support/result.hpp"

namespace tolvane::core {

// InvalidInput "vault file too large to reopen" when the file's escaped
// length (embedded_vault_file_v3_size) passes `reopening_bound`. Every file
// built to be handed out (creation, migration, the rebuild of a save, added
// attachments, a registry change, a sync merge) passes here before it is
// installed.
Status<CoreError> check_reopening_bound(const VaultFileV3& file, ReopeningBound reopening_bound);

}  // namespace tolvane::core
