/*
 * Merges two device registries into one list of grants in ascending deviceId order, and tells
 * which side brought something the other lacked. Each registry is first indexed by id, which also
 * rules out repeated ids; a single walk then advances through both indexes together. A grant found
 * on one side is copied as it is, while one found on both goes through a rule that picks the copy
 * to keep. The inputs are only read: the result holds clones.
 */
#include <algorithm>
#include <optional>
#include <vector>

#include "core/sync/sync_comparison.hpp"

namespace tolvane::core {
namespace {

constexpr std::string_view kRevoked = "revoked";

// The initializers are positional, so they must stay in the order in which the grant structs
// declare their members.
DeviceGrantV3 clone_grant(const DeviceGrantV3& g) {
  std::optional<DeviceRootGrantV3> root_grant;
  if (g.root_key_grant) {
    const DeviceRootGrantV3& r = *g.root_key_grant;
    root_grant = DeviceRootGrantV3{r.kdf.clone(),       r.ephemeral_public_key.clone(),
                                   r.hkdf_salt.clone(), r.cipher.clone(),
                                   r.nonce.clone(),     r.ciphertext.clone()};
  }
  return {g.device_id.clone(),
          g.status.clone(),
          g.created_at.clone(),
          g.revoked_at ? std::optional(g.revoked_at->clone()) : std::nullopt,
          g.encryption_public_key.clone(),
          g.signing_public_key.clone(),
          std::move(root_grant)};
}

// The grants by ascending deviceId; nothing when an id repeats, which no
// registry holds.
std::optional<std::vector<const DeviceGrantV3*>> index_by_device_id(std::span<const DeviceGrantV3> grants) {
  std::vector<const DeviceGrantV3*> sorted;
  sorted.reserve(grants.size());
  for (const DeviceGrantV3& g : grants) sorted.push_back(&g);
  const auto by_id = [](const DeviceGrantV3* a, const DeviceGrantV3* b) {
    return a->device_id.view() < b->device_id.view();
  };
  if (!std::is_sorted(sorted.begin(), sorted.end(), by_id)) std::stable_sort(sorted.begin(), sorted.end(), by_id);
  // After sorting, equal ids stand side by side, so comparing neighbours finds every repeat.
  const auto repeated = std::adjacent_find(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) {
    return a->device_id.view() == b->device_id.view();
  });
  if (repeated != sorted.end()) return std::nullopt;
  return sorted;
}

enum class Kept : std::uint8_t { local, remote };
// A changed flag names the side whose grant prevailed over a differing one on the other side; both
// stay false when neither copy adds anything.
struct Outcome {
  Kept kept;
  bool local_changed;
  bool remote_changed;
};

// One deviceId held by both registries; nothing when its keys differ.
std::optional<Outcome> merge_grant(const DeviceGrantV3& local, const DeviceGrantV3& remote) {
  if (local.encryption_public_key != remote.encryption_public_key ||
      local.signing_public_key != remote.signing_public_key) {
    return std::nullopt;
  }
  const bool local_revoked = local.status.view() == kRevoked;
  const bool remote_revoked = remote.status.view() == kRevoked;
  // A revocation beats a grant that is not revoked whatever their creation times, so merging with
  // an outdated copy cannot bring a revoked device back.
  if (local_revoked && !remote_revoked) return Outcome{Kept::local, true, false};
  if (remote_revoked && !local_revoked) return Outcome{Kept::remote, false, true};
  // Two revocations at different times are still one revocation.
  if (local_revoked) return Outcome{Kept::local, false, false};
  // The keys are equal, so equal grants are equal in every member.
  if (local == remote) return Outcome{Kept::local, false, false};
  // The times are compared as text. The earlier creation wins and a tie goes to local, so exactly
  // one of the two flags is set here.
  const bool local_wins = local.created_at.view() <= remote.created_at.view();
  return Outcome{local_wins ? Kept::local : Kept::remote, local_wins, !local_wins};
}

}  // namespace

Result<MergedRegistry, CoreError> merge_device_registries(std::span<const DeviceGrantV3> local,
                                                          std::span<const DeviceGrantV3> remote) {
  auto local_index = index_by_device_id(local);
  auto remote_index = index_by_device_id(remote);
  if (!local_index || !remote_index) return fail(CoreError::corrupt_vault());
  MergedRegistry merged;
  // Ids are unique within each side, so this is the least the result can hold: sides of 2 and 3
  // grants merge into 3 to 5.
  merged.devices.reserve(std::max(local.size(), remote.size()));
  auto l = local_index->begin();
  auto r = remote_index->begin();
  // One walk over both ascending indexes yields the merged list in order.
  while (l != local_index->end() || r != remote_index->end()) {
    // The end checks come first so that a finished side is never dereferenced. With local a, c and
    // remote b, c the walk takes a from local, b from remote, then merges the two c grants.
    const int order = l == local_index->end()    ? 1
                      : r == remote_index->end() ? -1
                                                 : (*l)->device_id.view().compare((*r)->device_id.view());
    if (order < 0) {
      merged.devices.push_back(clone_grant(**l++));
      merged.local_changed = true;
    } else if (order > 0) {
      merged.devices.push_back(clone_grant(**r++));
      merged.remote_changed = true;
    } else {
      const std::optional<Outcome> outcome = merge_grant(**l, **r);
      if (!outcome) return fail(CoreError::corrupt_vault());
      merged.devices.push_back(clone_grant(outcome->kept == Kept::local ? **l : **r));
      merged.local_changed = merged.local_changed || outcome->local_changed;
      merged.remote_changed = merged.remote_changed || outcome->remote_changed;
      ++l;
      ++r;
    }
  }
  return merged;
}

}  // namespace tolvane::core
