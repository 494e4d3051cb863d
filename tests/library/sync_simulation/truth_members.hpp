#pragma once
// The truth's own reading of a record's text into members, written apart
// from the host's (members.hpp): what the host's reading misses or lumps
// together, the truth still sees, and judges the host by.
//
// Every member of the record's JSON is read, by path:
// - "" : "present" or "absent" (an absent record has no other member);
// - an object's members one by one, at any depth ("wifi.ssid",
//   "recovery.trashRetentionDays", "tagMetadata.work.icon");
// - an array of texts as a set, one member per text ("tags[work]",
//   "knownTags[work]", "autofill.excludedHosts[bank.example.com]");
// - an array of objects that each carry a text `id` as a set by that id,
//   each entry's members one by one ("passkeys[ID].state");
// - an item's attachments as a set by what the file is: its name, media
//   type and size, as the JSON object {"name","mimeType","size"}
//   ("attachments[{...}]"). The library gives a file a new `id` and
//   `createdAt` whenever attachment.add writes it, so a file carried from
//   one side to the other is the same file under another id: read by id,
//   every carried file would look like a value no change made;
// - any other value whole, as its JSON text.
// Left out is only what the library derives from the rest: an item's `id`,
// `updatedAt`, `history`, `purgeAfter` and `passwordHistory`; a folder's
// `id` and `updatedAt`; an entry's `id` (its key) and `updatedAt`; a tag's
// metadata `id` and `createdAt`, which the library writes whenever it
// registers a tag. An item's `deletedAt` reads as `true` (in the trash),
// not as its time. A null value reads as no value, and so does an item's
// `favorite` false: item.list shows an item without the member as one not
// marked, and item.setFavorite writes false where it takes a mark away.

#include <map>
#include <string>
#include <string_view>

#include "library_calls.hpp"

namespace tolvane::sync_simulation::truth_view {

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

// Members no operation writes as a whole: an item's passkeys, a folder's
// members other than `name`, `parentId` and `icon`. A host keeps them only
// by answering the side that holds them. (Attachments are read and added
// by attachment.read and attachment.add.)
bool no_operation_writes(std::string_view key, std::string_view path);
// Whether an operation turns member `path` from `from` into `to`: any member
// but those above; of a passkey, its deletion (passkey.lifecycleDelete takes
// every member of it) and its `state` (passkey.lifecycleSetState).
bool operation_writes(std::string_view key, std::string_view path, std::string_view from, std::string_view to);

// Whether member `path` lies within `outer` or `outer` within it: the same
// member, or one a coarser reading holds as part of a whole ("passkeys[ID]"
// and "passkeys[ID].state"). "" covers every member.
bool overlaps(std::string_view path, std::string_view outer);

}  // namespace tolvane::sync_simulation::truth_view
