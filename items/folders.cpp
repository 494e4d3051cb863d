// folder.create, folder.update, folder.delete and folder.moveItems.
#include "items/folders.hpp"

#include <unordered_map>
#include <unordered_set>

#include "core/document/document_copy.hpp"
#include "core/document/document_view.hpp"
#include "core/document/item_history.hpp"
#include "core/document/validation.hpp"
#include "items/item_access.hpp"
#include "support/api_errors.hpp"
#include "support/text.hpp"

namespace tolvane::items {
namespace {

// 1024 * 1024 UTF-16 units, measured before trimming.
constexpr std::size_t kMaxFolderNameUnits = 1'048'576;
constexpr std::size_t kMaxIconUnits = 128;

// Covers the C0 controls, DEL (0x7F) and the C1 controls up to 0x9F.
bool is_control(char32_t c) noexcept { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool valid_folder_name(std::string_view name) {
  return utf16_length(name) <= kMaxFolderNameUnits && !trim_unicode_whitespace(name).empty();
}

// The position of the first folder, in document order, whose `id` is a text
// equal to `id`; the number of folders when there is none.
std::size_t find_folder_at(const JsonArray& folders, std::string_view id) noexcept {
  std::size_t at = 0;
  for (; at < folders.size(); ++at) {
    const JsonValue* fid = folders[at].find(member::kId);
    if (fid && fid->as_string() && fid->as_string()->view() == id) break;
  }
  return at;
}

// The pointer leads into `folders` and is valid only until that array changes.
const JsonValue* find_folder(const JsonArray& folders, std::string_view id) noexcept {
  const std::size_t at = find_folder_at(folders, id);
  return at < folders.size() ? &folders[at] : nullptr;
}

// The view borrows the stored text, so it must not outlive the value or a change to that member.
std::optional<std::string_view> text_member(const JsonValue& value, std::string_view name) noexcept {
  const SecureString* text = doc::text(value, name);
  if (!text) return std::nullopt;
  return text->view();
}

// Whether the member is a text equal to `expected`, or, for no expected
// text, absent or not a text.
bool holds_text(const JsonValue& value, std::string_view name, std::optional<std::string_view> expected) noexcept {
  const std::optional<std::string_view> held = text_member(value, name);
  // This lets "no folder" match a null `folderId` or `parentId` as well as a missing one.
  if (!expected) return !held;
  return held && *held == *expected;
}

Status<ApiError> check_name_and_icon(std::string_view name, std::optional<std::string_view> icon) {
  if (!valid_folder_name(name) || !check_folder_icon(icon)) return fail(api_errors::invalid_organization);
  return ok_value;
}

// Folder changes report a failed validation as invalid_organization, not as the default
// invalid_item.
Status<ApiError> seal(core::TolvaneVaultPlaintext& copy, std::string_view timestamp) {
  return seal_working_copy(copy, timestamp, api_errors::invalid_organization);
}

// Writes the item's new `folderId` with a history entry of `reason`.
Status<ApiError> refile_item(JsonObject& item, JsonValue folder_id, std::string_view reason, std::string_view timestamp,
                             RandomSource& random) {
  // Any failure of the core call, whatever its cause, is reported as invalid_organization.
  if (!core::refile_item(item, std::move(folder_id), reason, timestamp, random)) {
    return fail(api_errors::invalid_organization);
  }
  return ok_value;
}

// Absence is written as an explicit null, so a top-level folder still carries a `parentId` member.
JsonValue optional_text(std::optional<std::string_view> text) { return text ? JsonValue(*text) : JsonValue(nullptr); }

}  // namespace

bool check_folder_icon(std::optional<std::string_view> icon) {
  if (!icon) return true;
  if (trim_unicode_whitespace(*icon).empty()) return false;
  if (utf16_length(*icon) > kMaxIconUnits) return false;
  std::size_t at = 0;
  // Tests the icon as given, before the trimming done on storing: a symbol followed by a newline
  // is refused, although trimming would drop the newline. Text that yields no code point is
  // refused too. The loop relies on next_code_point moving `at` forward.
  while (at < icon->size()) {
    const std::optional<char32_t> c = next_code_point(*icon, at);
    if (!c || is_control(*c)) return false;
  }
  return true;
}

// `changed` is the folder being updated, or nothing for a new one, which has no identifier yet and
// so cannot be its own ancestor. No parent means top level and needs no check.
Status<ApiError> check_folder_parent(const JsonArray& folders, std::optional<std::string_view> changed,
                                     std::optional<std::string_view> parent) {
  if (!parent) return ok_value;
  // Naming the folder itself is reported as a bad parent, not as a cycle, so this test has to come
  // before the walk.
  if (changed && *parent == *changed) return fail(api_errors::invalid_folder_parent);
  if (!find_folder(folders, *parent)) return fail(api_errors::invalid_folder_parent);
  // Built once so that each step up the chain is a lookup instead of a scan of all folders. With
  // duplicate identifiers emplace keeps the first, the same folder find_folder picks. Keys and
  // values are views into `folders`.
  std::unordered_map<std::string_view, std::optional<std::string_view>> parents;
  parents.reserve(folders.size());
  for (const JsonValue& folder : folders) {
    if (auto id = text_member(folder, member::kId)) parents.emplace(*id, text_member(folder, member::kParentId));
  }
  std::unordered_set<std::string_view> visited;
  std::optional<std::string_view> current = parent;
  while (current) {
    // With B in A and C in B, moving A under C walks C, B, A and stops here: A would become its
    // own ancestor.
    if (changed && *current == *changed) return fail(api_errors::folder_cycle);
    // Catches a loop that does not contain `changed`. If D and E are each other's parent, a
    // request for D visits D, then E, then D again; without this test the walk would not end.
    if (!visited.insert(*current).second) return fail(api_errors::folder_cycle);
    const auto next = parents.find(*current);
    // An ancestor whose identifier belongs to no folder ends the chain like a top-level one. Only
    // the directly requested parent has to exist.
    current = next == parents.end() ? std::nullopt : next->second;
  }
  return ok_value;
}

// Name, icon and parent are checked before an identifier is drawn or the document cloned. The new
// folder goes last in the list.
Result<FolderWrite, ApiError> handle_folder_create(const core::TolvaneVaultPlaintext& document, std::string_view name,
                                                   std::optional<std::string_view> parent_id,
                                                   std::optional<std::string_view> icon,
                                                   const ServiceContext& context) {
  if (auto checked = check_name_and_icon(name, icon); !checked) return fail(checked.error());
  if (auto parent = check_folder_parent(document.folders, std::nullopt, parent_id); !parent)
    return fail(parent.error());
  const std::string timestamp = now_timestamp(context.now);
  auto id = new_random_uuid(context.random);
  if (!id) return fail(id.error());
  JsonValue folder = JsonObject{};
  folder.as_object()->set(member::kId, JsonValue(std::move(*id)));
  folder.as_object()->set(member::kName, JsonValue(trim_unicode_whitespace(name)));
  folder.as_object()->set(member::kParentId, optional_text(parent_id));
  folder.as_object()->set(member::kCreatedAt, JsonValue(std::string_view(timestamp)));
  folder.as_object()->set(member::kUpdatedAt, JsonValue(std::string_view(timestamp)));
  // Unlike `parentId`, a missing icon leaves no member behind.
  if (icon) folder.as_object()->set(member::kIcon, JsonValue(trim_unicode_whitespace(*icon)));
  core::TolvaneVaultPlaintext copy = core::clone_vault_document(document);
  copy.folders.push_back(folder.clone());
  if (auto sealed = seal(copy, timestamp); !sealed) return fail(sealed.error());
  return FolderWrite{std::move(copy), std::move(folder)};
}

// Replaces name, parent and icon together: an absent parent moves the folder to the top level and
// an absent icon removes the stored one, so a caller must pass the values it wants kept.
Result<FolderWrite, ApiError> handle_folder_update(const core::TolvaneVaultPlaintext& document,
                                                   std::string_view folder_id, std::string_view name,
                                                   std::optional<std::string_view> parent_id,
                                                   std::optional<std::string_view> icon,
                                                   const ServiceContext& context) {
  if (auto checked = check_name_and_icon(name, icon); !checked) return fail(checked.error());
  const JsonValue* stored = find_folder(document.folders, folder_id);
  if (!stored) return fail(api_errors::folder_not_found);
  if (auto parent = check_folder_parent(document.folders, folder_id, parent_id); !parent) return fail(parent.error());
  const std::string_view trimmed_name = trim_unicode_whitespace(name);
  std::optional<std::string_view> trimmed_icon;
  if (icon) trimmed_icon = trim_unicode_whitespace(*icon);
  // Compares against the trimmed forms, since those are what would be stored. Adding spaces around
  // the name is thus no change: the clone comes back without a new timestamp, and the null folder
  // tells the caller so.
  if (holds_text(*stored, member::kName, trimmed_name) && holds_text(*stored, member::kParentId, parent_id) &&
      holds_text(*stored, member::kIcon, trimmed_icon)) {
    return FolderWrite{core::clone_vault_document(document), JsonValue(nullptr)};
  }
  const std::string timestamp = now_timestamp(context.now);
  // Starting from the stored folder keeps its `id`, `createdAt` and any members not handled here.
  JsonValue folder = stored->clone();
  JsonObject& object = *folder.as_object();
  object.set(member::kName, JsonValue(trimmed_name));
  object.set(member::kParentId, optional_text(parent_id));
  object.set(member::kUpdatedAt, JsonValue(std::string_view(timestamp)));
  if (trimmed_icon) {
    object.set(member::kIcon, JsonValue(*trimmed_icon));
  } else {
    object.erase(member::kIcon);
  }
  core::TolvaneVaultPlaintext copy = core::clone_vault_document(document);
  // The lookup is certain to succeed, as the folder was found in the document this copy was cloned
  // from; for an unknown identifier it would return an index past the end.
  copy.folders[find_folder_at(copy.folders, folder_id)] = folder.clone();
  if (auto sealed = seal(copy, timestamp); !sealed) return fail(sealed.error());
  return FolderWrite{std::move(copy), std::move(folder)};
}

Result<ItemsWrite, ApiError> handle_folder_delete(const core::TolvaneVaultPlaintext& document,
                                                  std::string_view folder_id, const ServiceContext& context) {
  if (!find_folder(document.folders, folder_id)) return fail(api_errors::folder_not_found);
  // Deletion does not cascade: subfolders must be moved or deleted first, otherwise their
  // `parentId` would point at nothing.
  for (const JsonValue& folder : document.folders) {
    if (holds_text(folder, member::kParentId, folder_id)) return fail(api_errors::folder_has_children);
  }
  const std::string timestamp = now_timestamp(context.now);
  core::TolvaneVaultPlaintext copy = core::clone_vault_document(document);
  // Removes each folder with this identifier, should there be duplicates.
  std::erase_if(copy.folders, [&](const JsonValue& f) { return holds_text(f, member::kId, folder_id); });
  JsonArray affected;
  for (JsonValue& item : copy.items) {
    // There is no trash test, so trashed items are refiled too and do not keep a reference to the
    // deleted folder.
    if (!item.as_object() || !holds_text(item, member::kFolderId, folder_id)) continue;
    auto filed =
        refile_item(*item.as_object(), JsonValue(nullptr), history_reason::kFolderRemoved, timestamp, context.random);
    // Items refiled so far exist only in the copy, which is dropped here, so no half-done deletion
    // gets out.
    if (!filed) return fail(filed.error());
    // An affected item without a text `id` is listed as an empty text, so the list has one entry
    // per refiled item.
    affected.push_back(JsonValue(item_id(item) ? item_id(item)->clone() : SecureString()));
  }
  if (auto sealed = seal(copy, timestamp); !sealed) return fail(sealed.error());
  return ItemsWrite{std::move(copy), std::move(affected)};
}

// Identifiers that match no item are passed over without an error; the affected list tells the
// caller which items moved.
Result<ItemsWrite, ApiError> handle_folder_move_items(const core::TolvaneVaultPlaintext& document,
                                                      std::span<const SecureString> item_ids,
                                                      std::optional<std::string_view> folder_id,
                                                      const ServiceContext& context) {
  auto ids = read_item_id_list(item_ids);
  if (!ids) return fail(ids.error());
  if (folder_id && !find_folder(document.folders, *folder_id)) return fail(api_errors::folder_not_found);
  const std::string timestamp = now_timestamp(context.now);
  core::TolvaneVaultPlaintext copy = core::clone_vault_document(document);
  JsonArray affected;
  for (JsonValue& item : copy.items) {
    // Items already in the target folder are skipped and get no history entry. is_requested also
    // ensures an object with a text `id`, on which the dereferences below depend.
    if (!is_requested(*ids, item) || holds_text(item, member::kFolderId, folder_id)) continue;
    auto filed =
        refile_item(*item.as_object(), optional_text(folder_id), history_reason::kMoved, timestamp, context.random);
    if (!filed) return fail(filed.error());
    affected.push_back(JsonValue(item_id(item)->clone()));
  }
  // Nothing moved, so the copy goes back unstamped and without validation; its `updatedAt` stays
  // as it was.
  if (affected.empty()) return ItemsWrite{std::move(copy), std::move(affected)};
  if (auto sealed = seal(copy, timestamp); !sealed) return fail(sealed.error());
  return ItemsWrite{std::move(copy), std::move(affected)};
}

}  // namespace tolvane::items
