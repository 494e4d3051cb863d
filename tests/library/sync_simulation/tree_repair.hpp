#pragma once
// What a sync.resolve writes of its own: the merged records can make a
// folder tree the folder operations never make (a loop, a folder under a
// folder deleted elsewhere, an item filed in one), and the resolve puts it
// right. Such a state is the resolve's change, made on the resolving device.

#include <string_view>
#include <vector>

namespace tolvane::sync_simulation {

// Whether `text`, a state of the record `key` that no change made, is one
// of `known` (the states changes made) put right by a resolve: a folder moved
// to the top, or an item taken out of its folder with a "folder-removed"
// history entry, each with a new `updatedAt` and nothing else changed.
bool is_tree_repair(std::string_view key, std::string_view text, const std::vector<std::string_view>& known);

}  // namespace tolvane::sync_simulation
