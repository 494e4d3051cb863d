#include "core/sync/folder_tree_repair.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>

#include "core/document/document_view.hpp"
#include "core/document/item_history.hpp"
#include "support/time.hpp"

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

// Whether folder `a` closed its loop more probably than folder `b`: the later
// `updatedAt` (a time that does not read as one is the earliest), and of two
// alike, the greater `id`. Every folder on a loop has an id, the one its
// child names, and no two on one loop share it.
bool closed_later(const JsonValue& a, const JsonValue& b) {
  const auto moved_at = [](const JsonValue& folder) -> std::optional<PreciseUtcTime> {
    const SecureString* at = doc::text(folder, member::kUpdatedAt);
    return at == nullptr ? std::nullopt : parse_rfc3339_precise(at->view());
  };
  const std::optional<PreciseUtcTime> a_at = moved_at(a);
  const std::optional<PreciseUtcTime> b_at = moved_at(b);
  if (a_at != b_at) return a_at > b_at;
  return doc::FolderView(a).id()->view() > doc::FolderView(b).id()->view();
}

// For each position of `taken`: whether that folder goes to the top, its
// parent being no live folder, or its move being the one that closed a loop
// of parents (closed_later among the folders on the loop). Every folder is
// walked once, up its chain of parents: a walk ends at the top, at a missing
// parent, at a folder an earlier walk passed, or where it meets itself, and
// then every folder from that meeting point on is on the loop. Which folders
// are on a loop does not depend on where walks start, nor then which one
// goes. Each folder has one parent, so a loop shares no folder with another
// and lifting one of its folders breaks it for good: a folder that hangs
// under a loop, or under the folder lifted, keeps its parent.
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
        const auto loop = std::find(walk.begin(), walk.end(), next);
        const std::size_t closing = *std::max_element(loop, walk.end(), [&](std::size_t a, std::size_t b) {
          return closed_later(*taken[b].payload->data, *taken[a].payload->data);
        });
        lift[closing] = true;
        break;
      }
      if (marks[next] == Mark::settled) break;
      at = next;
    }
    for (const std::size_t walked : walk) marks[walked] = Mark::settled;
  }
  return lift;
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
      RecordPayloadV3 moved = clone_record_payload(payload);
      JsonObject& folder = *moved.data->as_object();
      folder.set(member::kParentId, JsonValue(nullptr));
      folder.set(member::kUpdatedAt, JsonValue(timestamp));
      repaired.push_back({taken[i].record_id, std::move(moved)});
      continue;
    }
    if (!is_live(payload, "item")) continue;
    const SecureString* folder_id = doc::ItemView(*payload.data).folder_id();
    if (folder_id == nullptr || folders.contains(folder_id->view())) continue;
    RecordPayloadV3 unfiled = clone_record_payload(payload);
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
