#pragma once
// Two runs written out, each a way the earlier advice lost an edit.

#include <initializer_list>
#include <string>
#include <vector>

#include "world.hpp"

namespace tolvane::sync_simulation {

struct FixedCase {
  std::string name;
  int devices = 0;
  World::Start start;
  void (*play)(World& world);
};

// The devices of a fixed case, by index.
inline constexpr std::size_t kA = 0;
inline constexpr std::size_t kB = 1;
inline constexpr std::size_t kC = 2;

// A payload naming the session `handle`.
Payload in_session(std::string_view handle);
// A request's list of one id.
JsonValue one_id(std::string_view id);

const std::vector<FixedCase>& fixed_cases();
// Device `index`'s user renames the item named `from` to `to`.
void rename_item(World& world, std::size_t index, std::string_view from, std::string_view to);
// Device `index`'s user sets a text member of the item named `name`, or
// removes it (`value` empty).
void set_item_text(World& world, std::size_t index, std::string_view name, std::string_view member,
                   std::string_view value);
// Device `index`'s user marks the item named `name` a favourite, or unmarks it.
void mark_favorite(World& world, std::size_t index, std::string_view name, bool favorite = true);
// Device `index`'s user trashes the item `id` and purges it.
void purge_item(World& world, std::size_t index, const std::string& id);
void purge_named(World& world, std::size_t index, std::string_view name);
// The device's file, saved, reaches another device as a second copy; the
// device's disk is lost, so that the copy is the only holder of its edits.
SecureString saved_and_lost(World& world, std::size_t index);
// The user of `device` sets the hosts autofill leaves out.
void exclude_hosts(World& world, std::size_t device, std::initializer_list<std::string_view> hosts);
// Two devices changing one record, or the folder tree (fixed_cases_members.cpp).
const std::vector<FixedCase>& member_fixed_cases();
// What a host writes after the resolve (fixed_cases_writes.cpp).
const std::vector<FixedCase>& write_fixed_cases();
// Steps of the recipe a host may skip or get wrong, each in a run where
// doing so loses an edit or asks about what only one side changed
// (fixed_cases_mistakes.cpp).
const std::vector<FixedCase>& mistake_fixed_cases();

// A login named `name`, as item.create takes it, with a password.
JsonValue login_named(std::string_view name);
// Creates that login in the session `handle`.
void create_login(Library& library, std::string_view handle, std::string_view name);
// A starting vault of two logins, X and Y.
void two_logins(Library& library, std::string_view handle);
// Taken from seeded runs that lost an edit (fixed_cases_seeds.cpp).
const std::vector<FixedCase>& seed_fixed_cases();
// A login X filed in the folder whose folder.create reply is `created_folder`.
void create_filed_login(Library& library, std::string_view handle, const JsonValue& created_folder);
// A files X in the folder named `name` and writes the store; B, which has
// not merged that, deletes the folder. The folder's id.
std::string filed_then_deleted(World& world, std::string_view name);
// Values that cannot tell which side changed them, and files added on both
// sides (fixed_cases_answers.cpp).
const std::vector<FixedCase>& answer_fixed_cases();
// Users who answer otherwise than by the later change (fixed_cases_users.cpp).
const std::vector<FixedCase>& user_fixed_cases();
// A starting vault of one login, X, with a passkey.
void start_with_passkey(Library& library, std::string_view handle);
// Device `index`'s user hides the passkey of the item named `name`; the item's id.
std::string hide_passkey(World& world, std::size_t index, std::string_view name);
// Device `index` takes the relying party's new user details for that passkey.
void take_new_user_details(World& world, std::size_t index);
// Devices that change one record while another is down or merging a second
// copy (fixed_cases_schedules.cpp).
const std::vector<FixedCase>& schedule_fixed_cases();
// Values made alike on several devices, one of which takes its own back
// (fixed_cases_alike.cpp).
const std::vector<FixedCase>& alike_fixed_cases();
// A tag's metadata changed on a device that has not heard of the tag's
// rename (fixed_cases_tag_metadata.cpp).
const std::vector<FixedCase>& tag_metadata_fixed_cases();
// A starting vault of one login, X, with a note.
void start_with_note(Library& library, std::string_view handle);
// A starting vault of folder F and two logins, X and Y, in no folder.
void start_with_folder(Library& library, std::string_view handle);
// A starting vault of folder F and a login X filed in it.
void start_filed_in_f(Library& library, std::string_view handle);
// Device `index`'s user deletes the folder, or renames it "F renamed".
void delete_folder(World& world, std::size_t index, const std::string& folder);
void rename_folder(World& world, std::size_t index, const std::string& folder);
// An item's folder around a folder kept against its deletion
// (fixed_cases_folders.cpp).
const std::vector<FixedCase>& folder_fixed_cases();
// Runs that need a rule of the truth's (fixed_cases_truth.cpp).
const std::vector<FixedCase>& truth_fixed_cases();
// Single members around crashes and trash states (fixed_cases_misc.cpp).
const std::vector<FixedCase>& misc_fixed_cases();
// A user's own change of an item's folder or a folder's parent against the
// merge's repair of the tree (fixed_cases_folder_moves.cpp).
const std::vector<FixedCase>& folder_move_fixed_cases();
// An item's tags and the tags the vault knows (fixed_cases_tags.cpp).
const std::vector<FixedCase>& tag_fixed_cases();
// Device `index`'s user puts `tag` on the item of id `item`, or takes it off.
void tag_item(World& world, std::size_t index, const std::string& item, std::string_view tag, bool on);
// A starting vault that knows the tag "travel".
void start_with_tag(Library& library, std::string_view handle);
// A starting vault of a login X carrying the tag "travel" (fixed_cases_tag_renames.cpp).
void start_with_tagged_login(Library& library, std::string_view handle);
// Device `index`'s user renames tag `from` to `to`.
void rename_tag(World& world, std::size_t index, std::string_view from, std::string_view to);
// Device `index`'s user files the item of id `item` in `folder`.
void file_in(World& world, std::size_t index, const std::string& item, const std::string& folder);
// Device `index`'s user restores the last version the history of the item of id `item` keeps.
void restore_last_version(World& world, std::size_t index, const std::string& item);
// A folder kept against its deletion, or brought back, around items a
// user's change or answer placed (fixed_cases_folder_kept.cpp).
const std::vector<FixedCase>& folder_kept_fixed_cases();
// Runs that need a rule of the truth's: tags the library registers on its
// own, a value held alike after a restart (fixed_cases_rules.cpp).
const std::vector<FixedCase>& rule_fixed_cases();
// A tag renamed where the ids of its metadata records cannot tell the rename
// (fixed_cases_tag_renames.cpp).
const std::vector<FixedCase>& tag_rename_fixed_cases();
// A tag's metadata carried across a rename by a merge, and read from a
// second copy (fixed_cases_tag_carry.cpp).
const std::vector<FixedCase>& tag_carry_fixed_cases();
// A tag's metadata across renames and merges met on several devices
// (fixed_cases_tag_across.cpp).
const std::vector<FixedCase>& tag_across_fixed_cases();
// An item a folder kept against its deletion put back, changed again
// (fixed_cases_folder_put_back.cpp).
const std::vector<FixedCase>& folder_put_back_fixed_cases();
// A value a restore makes again, equal to one an earlier file held
// (fixed_cases_restores.cpp).
const std::vector<FixedCase>& restore_fixed_cases();
// A tag given an icon on a device whose base lists it nowhere, while
// another renames it (fixed_cases_tag_unbased.cpp).
const std::vector<FixedCase>& tag_unbased_fixed_cases();
// A tag given a value on one device while another's rename comes back only
// in a second copy that keeps both names (fixed_cases_tag_both.cpp).
const std::vector<FixedCase>& tag_both_fixed_cases();

}  // namespace tolvane::sync_simulation
