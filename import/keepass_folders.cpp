// The folders of a KeePass import and the attachments of its entry versions.
#include <algorithm>
#include <string>
#include <utility>

#include "core/document/members.hpp"
#include "import/keepass_walk.hpp"
#include "support/api_errors.hpp"

namespace tolvane::imports {

namespace {

// The length of "YYYY-MM-DD HH:MM": ten characters of date, a space and five of time.
constexpr std::size_t kRootLabelBytes = 16;

// The import time with "T" as a space, cut to its date, hours and minutes on
// a character boundary; "KeePass import" when it is too short.
std::string root_folder_label(std::string_view import_time) {
  std::string label(import_time);
  std::replace(label.begin(), label.end(), 'T', ' ');
  // A byte of the form 10xxxxxx continues a UTF-8 character, so cutting in front of one would
  // split it. A label of exactly 16 bytes has no next byte to test.
  const bool cut_on_boundary =
      label.size() == kRootLabelBytes ||
      (label.size() > kRootLabelBytes && (static_cast<unsigned char>(label[kRootLabelBytes]) & 0xC0) != 0x80);
  if (!cut_on_boundary) return "KeePass import";
  label.resize(kRootLabelBytes);
  return label;
}

// Appends one folder and returns its identifier for use as a parent or an item's folder. The
// folder is given a view of the identifier first; the string itself is moved out last.
Result<SecureString, ApiError> add_folder(KeePassImportContext& context, std::string_view name, JsonValue parent_id) {
  auto id = context.ids.next();
  if (!id) return fail(id.error());
  JsonObject folder;
  folder.set(member::kId, id->view());
  folder.set(member::kName, name);
  folder.set(member::kParentId, std::move(parent_id));
  folder.set(member::kCreatedAt, context.import_time.view());
  folder.set(member::kUpdatedAt, context.import_time.view());
  context.folders.emplace_back(std::move(folder));
  return std::move(*id);
}

}  // namespace

// Must run before resolve_keepass_folder, which starts from root_folder_id. The null parent puts
// this folder at the top level.
Status<ApiError> import_keepass_folders(KeePassImportContext& context) {
  const std::string name = "Imported from KeePass (" + root_folder_label(context.import_time.view()) + ")";
  auto id = add_folder(context, name, nullptr);
  if (!id) return fail(id.error());
  context.root_folder_id = std::move(*id);
  return ok_value;
}

// Folders are made on demand, one per path prefix. For {"Work", "Mail"} the keys are "Work" and
// "Work\0Mail"; a later {"Work", "Web"} finds "Work" and adds one folder. Sibling groups whose
// cleaned names are equal therefore share a folder, and a group with no entries beneath it gets
// none.
Result<SecureString, ApiError> resolve_keepass_folder(KeePassImportContext& context,
                                                      std::span<const SecureString> path) {
  if (!context.keep_folder_structure || path.empty()) return context.root_folder_id.clone();
  SecureString key;
  std::string_view current = context.root_folder_id.view();
  for (std::size_t i = 0; i < path.size(); ++i) {
    // The walk's cleaning removes NUL from group names, so this separator cannot occur inside one
    // and different paths cannot give the same key.
    if (i != 0) key.push_back('\0');
    key.append(path[i].view());
    if (const auto found = context.folder_paths.find(key.view()); found != context.folder_paths.end()) {
      current = found->second.view();
      continue;
    }
    // The import's root folder is in this list too and counts towards the limit.
    if (context.folders.size() >= kMaxKeePassFolders) return fail(api_errors::keepass_folder_limit);
    auto id = add_folder(context, path[i].view(), JsonValue(current));
    if (!id) return fail(id.error());
    // `current` must view the string now stored in the map, since the local identifier has been
    // moved from.
    current = context.folder_paths.emplace(key.clone(), std::move(*id)).first->second.view();
  }
  return SecureString(current);
}

Result<JsonArray, ApiError> map_keepass_attachments(KeePassImportContext& context, const keepass::KeePassEntry& entry,
                                                    const keepass::KeePassDatabase& db, std::string_view item_id,
                                                    std::string_view created_at) {
  std::vector<std::pair<std::string_view, keepass::AttachmentId>> named;
  named.reserve(entry.attachments.size());
  for (const auto& [name, id] : entry.attachments) named.emplace_back(name.view(), id);
  // Sorting by stored name gives the same order whatever order the entry keeps its attachments in.
  std::sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  JsonArray refs;
  refs.reserve(named.size());
  for (const auto& [stored_name, attachment_id] : named) {
    const std::span<const std::uint8_t> data =
        keepass::resolve_attachment_ref(keepass::AttachmentRef{&db, attachment_id}).data.bytes();
    if (data.size() > kMaxKeePassAttachmentBytes) return fail(api_errors::keepass_attachment_too_large);
    // The total runs over the whole import, history versions included; the saturating sum cannot
    // wrap around to a value below the limit.
    context.attachment_bytes = saturating_add(context.attachment_bytes, data.size());
    if (context.attachment_bytes > kMaxKeePassTotalAttachmentBytes) {
      return fail(api_errors::keepass_attachments_total);
    }
    auto name = clean_keepass_text(context, stored_name);
    if (!name) return fail(name.error());
    if (name->empty()) name->assign("attachment.bin");
    auto id = context.ids.next();
    if (!id) return fail(id.error());
    JsonObject ref;
    ref.set(member::kId, id->view());
    ref.set(member::kName, JsonValue(std::move(*name)));
    ref.set(member::kMimeType, "application/octet-stream");
    ref.set(member::kSize, static_cast<std::uint64_t>(data.size()));
    ref.set(member::kCreatedAt, created_at);
    refs.emplace_back(std::move(ref));
    // Reference and payload carry the same identifier, which links them. The bytes are copied
    // because the database is released before the batch is used.
    context.attachments.push_back(
        ImportAttachment{SecureString(item_id), std::move(*id), SecureBytes(data.begin(), data.end())});
  }
  return refs;
}

}  // namespace tolvane::imports
