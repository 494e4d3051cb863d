#pragma once
// A record's text read member by member, the way a host compares two sides
// of a record against the base both last agreed on.
//
// Members, by path:
// - "" : "present" or "absent" (an absent record has no other member);
// - an item: each top-level member but those that follow from others
//   (`id`, `updatedAt`, `history`, `purgeAfter`, `passwordHistory`);
//   `deletedAt` reads as `true` (in the trash), not as its time; `tags`
//   as one member per tag ("tags[work]"); `passkeys` as one member per
//   entry, by its `id` ("passkeys[ID]"), without its `updatedAt`, which
//   follows from its changes; `attachments` as one member per
//   file, by its name, type and size (attachment_identity), since a file
//   the host carries across gets a new `id` and `createdAt`; `favorite`
//   false reads as no value, as `item.list` shows an item without one;
// - a folder: `name`, `parentId`, `icon` and the members the page does not
//   name (`createdAt`, `updatedAt` follow from the folder operations);
// - the settings: objects member by member ("recovery.trashRetentionDays",
//   "tagMetadata.work.icon"), arrays of texts as sets
//   ("knownTags[work]", "autofill.excludedHosts[bank.example.com]"),
//   other values whole; a tag's metadata `id` and `createdAt`, which the
//   library writes when a tag is first registered, are left out.
// A null value reads as no value. Values are JSON texts.

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "library_calls.hpp"

namespace tolvane::sync_simulation {

// The value of a member a side does not hold.
inline constexpr std::string_view kNoValue = "(none)";
// The values of member "": the record is held, or not.
inline constexpr std::string_view kHeld = "present";
inline constexpr std::string_view kGone = "absent";

using Members = std::map<std::string, SecureString, std::less<>>;

// The members of record `key`'s text (records.hpp; kAbsent when missing).
Members split_members(std::string_view key, std::string_view text);
// A member's value, or kNoValue.
std::string_view member_value(const Members& members, std::string_view path);
// Calls `each` for every member whose value differs between `was` and
// `now`, in the order of the paths, with both values.
void for_each_difference(
    const Members& was, const Members& now,
    const std::function<void(const std::string& path, std::string_view was, std::string_view now)>& each);

// Members no operation writes: a host keeps them by answering the side that
// changed them. A passkey is one, but for what the passkey operations write.
bool host_cannot_write(std::string_view key, std::string_view path);
// Whether an operation turns member `path` of a record from `from` into `to`:
// any member but those above; of a passkey, its deletion
// (passkey.lifecycleDelete) and its state (passkey.lifecycleSetState).
bool host_can_write(std::string_view key, std::string_view path, std::string_view from, std::string_view to);

// The name an attachment reference of an item's `attachments` goes by among
// the item's members: its name, media type and size, as JSON.
SecureString attachment_identity(const JsonValue& reference);
// The member path of an attachment reference; whether `path` names one.
std::string attachment_path(const JsonValue& reference);
bool attachment_member(std::string_view path);

// The three-way reading of one member.
enum class MemberChange : std::uint8_t {
  neither,      // both sides hold the base's value, or the same value
  local_only,   // the session changed it
  remote_only,  // the other side changed it
  both_differ,  // both changed it, to different values
};
MemberChange read_three_way(std::string_view local, std::string_view remote, std::string_view base);

// Sets (or, with kNoValue, removes) the member `path` in `record`, a record
// of `key`'s kind as JSON; the inverse of split_members for one member.
void set_member(JsonValue& record, std::string_view key, std::string_view path, std::string_view value);

}  // namespace tolvane::sync_simulation
