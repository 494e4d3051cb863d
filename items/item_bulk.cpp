// item.setFavorite, item.trash, item.restore and item.purge: state changes of
// the items a list of identifiers names.
#include <cstdint>

#include "core/document/document_copy.hpp"
#include "core/document/members.hpp"
#include "items/item_access.hpp"
#include "items/item_services.hpp"
#include "support/api_errors.hpp"

namespace tolvane::items {
namespace {

// A day counts as a fixed 24 hours here: 24 * 60 * 60 * 1000 milliseconds, with no regard to
// calendars or clock changes.
constexpr std::int64_t kMillisecondsPerDay = 86'400'000;
constexpr std::uint64_t kDefaultTrashRetentionDays = 30;

// A missing mark and a mark that is not a boolean both read as false, so such an item already
// counts as unmarked when false is requested.
bool favorite_mark(const JsonObject& item) noexcept {
  const JsonValue* favorite = item.find(member::kFavorite);
  return favorite && favorite->as_bool() && *favorite->as_bool();
}

// The end of a bulk change: nothing affected leaves the copy as it was (and
// unvalidated); otherwise it is stamped and validated.
Result<ItemsWrite, ApiError> finish(core::TolvaneVaultPlaintext copy, JsonArray affected, std::string_view timestamp) {
  if (!affected.empty()) {
    if (auto sealed = seal_working_copy(copy, timestamp); !sealed) return fail(sealed.error());
  }
  return ItemsWrite{std::move(copy), std::move(affected)};
}

// Visits the working copy's requested items in document order; `change`
// answers whether it changed the item, or fails.
template <class Change>
Result<ItemsWrite, ApiError> change_requested(const core::TolvaneVaultPlaintext& document, const ItemIdSet& ids,
                                              std::string_view timestamp, Change&& change) {
  // Every change is made on this clone. When `change` fails halfway through the list, the function
  // returns without the clone, and the items already changed go with it while `document` stays as
  // it was.
  core::TolvaneVaultPlaintext copy = core::clone_vault_document(document);
  JsonArray affected;
  for (JsonValue& item : copy.items) {
    // An identifier that matches no item is passed over without an error here. A caller that wants
    // it refused must check before the call, as handle_item_set_favorite does.
    if (!is_requested(ids, item)) continue;
    auto changed = change(*item.as_object());
    if (!changed) return fail(changed.error());
    // The identifier is read after the change has run, so a `change` must leave the item's `id` in
    // place.
    if (*changed) affected.push_back(JsonValue(item_id(item)->clone()));
  }
  return finish(std::move(copy), std::move(affected), timestamp);
}

// When trashed items may be purged: N whole days after `now`, N from the
// recovery settings (30 unless they hold a whole number), none for N <= 0. A
// moment past the last one a timestamp can hold is refused, never clamped.
Result<std::optional<std::string>, ApiError> purge_moment(const JsonValue& settings, UtcDateTime now) {
  std::uint64_t days = kDefaultTrashRetentionDays;
  const JsonValue* recovery = settings.find(member::kRecovery);
  const JsonValue* retention = recovery ? recovery->find(member::kTrashRetentionDays) : nullptr;
  // Zero and negative counts both switch purging off, but they are caught apart because `days` is
  // unsigned and could not hold a negative one.
  if (retention && retention->is_negative()) return std::optional<std::string>();
  if (retention && retention->is_unsigned()) days = *retention->as_unsigned();
  if (days == 0) return std::optional<std::string>();
  // The room left is compared in whole days before anything is multiplied. With 10.5 days left the
  // division gives 10, so 10 days pass and 11 are refused. The test for a negative room must come
  // first, because the cast would turn it into a huge unsigned number that lets any count through.
  const std::int64_t room = kLatestRfc3339.unix_ms - now.unix_ms;
  if (room < 0 || days > static_cast<std::uint64_t>(room / kMillisecondsPerDay)) return fail(api_errors::invalid_item);
  // The product cannot overflow, as `days` is at most `room` divided by the length of a day. For
  // 30 days it adds 2,592,000,000 ms to `now`.
  const UtcDateTime moment{now.unix_ms + static_cast<std::int64_t>(days) * kMillisecondsPerDay};
  return std::optional<std::string>(now_timestamp(moment));
}

}  // namespace

// All the refusals of the list happen in two passes over the untouched document; the clone is made
// afterwards, in change_requested.
Result<ItemsWrite, ApiError> handle_item_set_favorite(const core::TolvaneVaultPlaintext& document,
                                                      std::span<const SecureString> item_ids, bool favorite,
                                                      const ServiceContext& context) {
  auto ids = read_item_id_list(item_ids);
  if (!ids) return fail(ids.error());
  // Every identifier must name an item, and none of them a trashed one,
  // before anything changes.
  ItemIdSet found;
  for (const JsonValue& item : document.items) {
    const SecureString* id = item_id(item);
    if (!id || !ids->contains(id->view())) continue;
    found.insert(id->view());
  }
  // Sizes are compared, not members: `found` holds nothing that is not in `ids`, so equal sizes
  // mean every identifier was met. Three listed and two found is refused.
  if (found.size() != ids->size()) return fail(api_errors::listed_item_not_found);
  // A second pass, so that an unknown identifier is reported ahead of a trashed item wherever the
  // two stand in the document.
  for (const JsonValue& item : document.items) {
    if (is_requested(*ids, item) && is_in_trash(item)) return fail(api_errors::item_in_trash);
  }
  const std::string timestamp = now_timestamp(context.now);
  return change_requested(document, *ids, timestamp, [&](JsonObject& item) -> Result<bool, ApiError> {
    // An item that already has the wanted mark gets no history entry and no new `updatedAt`, and
    // is not listed as affected.
    if (favorite_mark(item) == favorite) return false;
    // Called while the item still has its old mark and update time; after the two `set` calls the
    // earlier state would be gone.
    auto recorded = record_item_history(item, history_reason::kFavoriteChanged, timestamp, context.random);
    if (!recorded) return fail(recorded.error());
    item.set(member::kFavorite, JsonValue(favorite));
    item.set(member::kUpdatedAt, JsonValue(std::string_view(timestamp)));
    return true;
  });
}

Result<ItemsWrite, ApiError> handle_item_trash(const core::TolvaneVaultPlaintext& document,
                                               std::span<const SecureString> item_ids, const ServiceContext& context) {
  auto ids = read_item_id_list(item_ids);
  if (!ids) return fail(ids.error());
  const std::string timestamp = now_timestamp(context.now);
  // Worked out once, so the whole batch shares one purge moment. A retention that reaches too far
  // fails the request here, even if the listed items are already in the trash.
  auto moment = purge_moment(document.settings, context.now);
  if (!moment) return fail(moment.error());
  return change_requested(document, *ids, timestamp, [&](JsonObject& item) -> Result<bool, ApiError> {
    // Trashing an item again must not push its purge moment back, so its first `deletedAt` and
    // `purgeAfter` stay.
    if (item.contains(member::kDeletedAt)) return false;
    auto recorded = record_item_history(item, history_reason::kDeleted, timestamp, context.random);
    if (!recorded) return fail(recorded.error());
    item.set(member::kDeletedAt, JsonValue(std::string_view(timestamp)));
    item.set(member::kUpdatedAt, JsonValue(std::string_view(timestamp)));
    if (*moment) {
      item.set(member::kPurgeAfter, JsonValue(std::string_view(**moment)));
    } else {
      // With purging off, a `purgeAfter` the item may still carry would set a moment the settings
      // no longer ask for.
      item.erase(member::kPurgeAfter);
    }
    return true;
  });
}

// The reverse of handle_item_trash: it takes away both members that one sets, and passes over
// items without `deletedAt`, whose state needs no change.
Result<ItemsWrite, ApiError> handle_item_restore(const core::TolvaneVaultPlaintext& document,
                                                 std::span<const SecureString> item_ids,
                                                 const ServiceContext& context) {
  auto ids = read_item_id_list(item_ids);
  if (!ids) return fail(ids.error());
  const std::string timestamp = now_timestamp(context.now);
  return change_requested(document, *ids, timestamp, [&](JsonObject& item) -> Result<bool, ApiError> {
    if (!item.contains(member::kDeletedAt)) return false;
    auto recorded = record_item_history(item, history_reason::kRestored, timestamp, context.random);
    if (!recorded) return fail(recorded.error());
    item.erase(member::kDeletedAt);
    item.erase(member::kPurgeAfter);
    item.set(member::kUpdatedAt, JsonValue(std::string_view(timestamp)));
    return true;
  });
}

// Removes requested items for good, but just those in the trash. A listed item that is still
// active stays, without an error, and so does not show up among the affected ones.
Result<ItemsWrite, ApiError> handle_item_purge(const core::TolvaneVaultPlaintext& document,
                                               std::span<const SecureString> item_ids, const ServiceContext& context) {
  auto ids = read_item_id_list(item_ids);
  if (!ids) return fail(ids.error());
  core::TolvaneVaultPlaintext copy = core::clone_vault_document(document);
  JsonArray affected =
      remove_items(copy.items, [&](const JsonValue& item) { return is_requested(*ids, item) && is_in_trash(item); });
  return finish(std::move(copy), std::move(affected), now_timestamp(context.now));
}

}  // namespace tolvane::items
