#pragma once
// The folder tree of a merged generation, put right as the folder operations
// keep it within one session. Each copy's tree is sound on its own, but the
// records a merge takes from the two can file an item in a folder the other
// copy deleted, put a folder under a deleted parent, or, when each copy moved
// one folder under the other, make folders each other's ancestors.

#include <span>
#include <string_view>
#include <vector>

#include "core/vault_file/record_body.hpp"
#include "support/errors.hpp"
#include "support/random_source.hpp"
#include "support/result.hpp"

namespace tolvane::core {

// A record the merge takes: its recordId and the payload taken.
struct TakenPayload {
  std::string_view record_id;
  const RecordPayloadV3* payload;
};

// A record the repair changed, with its new payload.
struct RepairedPayload {
  std::string_view record_id;
  RecordPayloadV3 payload;
};

// The records of `taken` (in ascending recordId order) that the repair
// changes, in the same order, each a changed copy:
// - a live item, trashed ones included, whose `folderId` names no live folder
//   is put in no folder as folder.delete does it: a "folder-removed" history
//   entry, `folderId` null and `updatedAt` the time;
// - a live folder whose `parentId` names no live folder goes to the top:
//   `parentId` null and `updatedAt` the time;
// - of each loop of parents, one folder goes to the top so: the one whose
//   move most probably closed the loop, the latest `updatedAt`, and of two
//   alike the greater `id`. The other folders of the loop, and those that
//   hang under it, keep their parents.
// Which records change depends on the payloads alone, never on the side each
// came from. `timestamp` is the time in the form items and folders carry; the
// history entries' ids are drawn from `random` in recordId order.
// RandomFailure for a failed draw; CorruptVault for an item whose `history` is
// not a list.
Result<std::vector<RepairedPayload>, CoreError> repair_folder_tree(std::span<const TakenPayload> taken,
                                                                   std::string_view timestamp, RandomSource& random);

}  // namespace tolvane::core
