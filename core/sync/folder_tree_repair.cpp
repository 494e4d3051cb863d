#include "core/sync/folder_tree_repair.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>

#include "core/document/document_view.hpp"
#include "core/document/item_history.hpp"

namespace tolvane::core {
namespace {

bool is_live(const RecordPayloadV3& payload, std::string_view entity_type) {
  return !payload.deleted && payload.entity_type.view() == entity_type && payload.data && payload.data->is_object();
}

// The live folders by their `id`: the position of the first with each id.
using FolderPositions = std::unordered_map<std::string_view, std::size_t>;

FolderPositions index_folders(std::span<const TakenPayload> taken) {
  FolderPositions folders;
  for (std::size_t i = 0; i < taken.size(); ++i) {
    if (!is_live(*taken[i].payload, "folder")) continue;
    if (const SecureString* id = doc::FolderView(*taken[i].payload->data).id()) folders.emplace(id->view(), i);
  }
  return folders;
}

// For each position of `taken`: whether that folder goes to the top, its
// parent being no live folder, or the folder being on a loop of parents.
// Every folder is walked once, up its chain of parents: a walk ends at the
// top, at a missing parent, at a folder an earlier walk passed, or where it
// meets itself, and then every folder from that meeting point on is on the
// loop. Which folders are on a loop does not depend on where walks start.
std::vector<bool> folders_to_lift(std::span<const TakenPayload> taken, const FolderPositions& folders) {
  enum class Mark : std::uint8_t { unseen, on_walk, settled };
  std::vector<Mark> marks(taken.size(), Mark::unseen);
  std::vector<bool> lift(taken.size(), false);
  std::vector<std::size_t> walk;
  for (std::size_t start = 0; start < taken.size(); ++start) {
    if (marks[start] != Mark::unseen || !is_live(*taken[start].payload, "folder")) continue;
    walk.clear();
    std::size_t at = start;
    for (;;) {
      marks[at] = Mark::on_walk;
      walk.push_back(at);
      const SecureString* parent = doc::text(*taken[at].payload->data, member::kParentId);
      if (parent == nullptr) break;
      const auto found = folders.find(parent->view());
      if (found == folders.end()) {
        lift[at] = true;
        break;
      }
      const std::size_t next = found->second;
      if (marks[next] == Mark::on_walk) {
        for (auto on_loop = std::find(walk.begin(), walk.end(), next); on_loop != walk.end(); ++on_loop) {
          lift[*on_loop] = true;
        }
        break;
      }
      if (marks[next] == Mark::settled) break;
      at = next;
    }
    for (const std::size_t walked : walk) marks[walked] = Mark::settled;
  }
  return lift;
}

RecordPayloadV3 clone_payload(const RecordPayloadV3& payload) {
  return {payload.schema_version,
          payload.entity_type.clone(),
          payload.entity_id.clone(),
          payload.deleted,
          payload.deleted_at ? std::optional(payload.deleted_at->clone()) : std::nullopt,
          payload.data ? std::optional(payload.data->clone()) : std::nullopt};
}

}  // namespace

Result<std::vector<RepairedPayload>, CoreError> repair_folder_tree(std::span<const TakenPayload> taken,
                                                                   std::string_view timestamp, RandomSource& random) {
  const FolderPositions folders = index_folders(taken);
  const std::vector<bool> lift = folders_to_lift(taken, folders);
  std::vector<RepairedPayload> repaired;
  for (std::size_t i = 0; i < taken.size(); ++i) {
    const RecordPayloadV3& payload = *taken[i].payload;
    if (lift[i]) {
      RecordPayloadV3 moved = clone_payload(payload);
      JsonObject& folder = *moved.data->as_object();
      folder.set(member::kParentId, JsonValue(nullptr));
      folder.set(member::kUpdatedAt, JsonValue(timestamp));
      repaired.push_back({taken[i].record_id, std::move(moved)});
      continue;
    }
    if (!is_live(payload, "item")) continue;
    const SecureString* folder_id = doc::ItemView(*payload.data).folder_id();
    if (folder_id == nullptr || folders.contains(folder_id->view())) continue;
    RecordPayloadV3 unfiled = clone_payload(payload);
    if (auto filed = refile_item(*unfiled.data->as_object(), JsonValue(nullptr), history_reason::kFolderRemoved,
                                 timestamp, random);
        !filed) {
      return fail(std::move(filed).error());
    }
    repaired.push_back({taken[i].record_id, std::move(unfiled)});
  }
  return repaired;
}

}  // namespace tolvane::core
