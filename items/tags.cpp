// tag.create, tag.delete, tag.rename, tag.merge, tag.addToItems and
// tag.removeFromItems.
#include "items/tags.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "core/document/document_copy.hpp"
#include "core/document/members.hpp"
#include "items/item_access.hpp"
#include "items/json_string_array.hpp"
#include "items/tag_set.hpp"
#include "support/api_errors.hpp"
#include "support/text.hpp"

namespace tolvane::items {
namespace {

using Names = std::vector<std::string_view>;

// A linear search, as a Names list keeps an item's own order and any duplicates, which a set would
// lose.
bool contains(const Names& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Drops every occurrence and keeps the order of the rest. A list without the name comes back
// equal, which `rewrite` takes as no change.
Names without(const Names& names, std::string_view name) {
  Names kept;
  kept.reserve(names.size());
  for (std::string_view n : names) {
    if (n != name) kept.push_back(n);
  }
  return kept;
}

// The edits of one operation on its working copy: the time, the random
// source for history entries, and the items changed so far.
struct TagEdit {
  // Read once per operation, so history entries, item times, new tag records and the document's
  // stamp all carry the same time.
  std::string timestamp;
  RandomSource& random;
  // `finish` moves this list into the result, so an edit can be finished only once, and a check
  // for emptiness has to come before that.
  JsonArray affected;

  // Gives the item the tag list `next` when it differs from `current` (its
  // present list): a history entry recording the item as it was, the new
  // list and the time.
  Status<ApiError> rewrite(JsonValue& item, const Names& current, const Names& next) {
    // The comparison includes order and duplicates. An equal list leaves the item without a
    // history entry, a new time or a place in `affected`.
    if (next == current) return ok_value;
    JsonObject* object = item.as_object();
    if (!object) return fail(api_errors::invalid_organization);
    JsonArray tags;
    tags.reserve(next.size());
    for (std::string_view name : next) tags.push_back(JsonValue(name));
    // Must come before the three members are set, because the entry records the item with its old
    // tags and time.
    auto history = extend_item_history(*object, history_reason::kTagsChanged, timestamp, random);
    if (!history) return fail(api_errors::invalid_organization);
    object->set(member::kTags, JsonValue(std::move(tags)));
    object->set(member::kUpdatedAt, JsonValue(std::string_view(timestamp)));
    object->set(member::kHistory, JsonValue(std::move(*history)));
    const SecureString* id = item_id(item);
    // An item without an identifier adds an empty text, so the list still has one entry per
    // rewritten item.
    affected.push_back(JsonValue(id ? id->clone() : SecureString()));
    return ok_value;
  }

  // Rewrites every item `pick` admits with the list `change` makes of its
  // present one. `current` views the item's old list, so the new list is
  // copied out before the old one is replaced.
  template <class Pick, class Change>
  Status<ApiError> rewrite_items(JsonArray& items, Pick&& pick, Change&& change) {
    for (JsonValue& item : items) {
      if (!pick(item)) continue;
      const Names current = json_string_array(item, member::kTags);
      // The first failure ends the pass with earlier items already rewritten, so the caller has to
      // discard the copy, as each handler here does by returning the error.
      if (auto done = rewrite(item, current, change(current)); !done) return done;
    }
    return ok_value;
  }

  // The end of a change that rewrote the tag settings.
  Result<ItemsWrite, ApiError> finish(core::TolvaneVaultPlaintext copy, const TagSet& set, JsonObject metadata) {
    // The settings go in before sealing, so that the validation covers them along with the items.
    if (auto stored = store_tag_settings(copy, set, std::move(metadata)); !stored) return fail(stored.error());
    return finish(std::move(copy));
  }
  Result<ItemsWrite, ApiError> finish(core::TolvaneVaultPlaintext copy) {
    if (auto sealed = seal_working_copy(copy, timestamp, api_errors::invalid_organization); !sealed) {
      return fail(sealed.error());
    }
    return ItemsWrite{std::move(copy), std::move(affected)};
  }
};

TagEdit start_edit(const ServiceContext& context) { return TagEdit{now_timestamp(context.now), context.random, {}}; }

// Admits trashed items too. Delete, rename and merge use it, so an item restored later does not
// bring a removed or old name back in its tag list.
bool every_item(const JsonValue&) noexcept { return true; }

// The trimmed names of a request, in byte order, each once, without blanks
// and `left_out`; invalid_organization past 1,000 names.
Result<TagSet, ApiError> request_name_set(std::span<const SecureString> names, std::string_view left_out) {
  TagSet set;
  for (const SecureString& name : names) {
    const std::string_view trimmed = trim_tag(name.view());
    if (trimmed.empty() || trimmed == left_out) continue;
    set.insert(trimmed);
    // Counts distinct names, not the texts sent: 1,500 copies of one tag pass, while the 1,001st
    // different name fails at once.
    if (set.size() > kMaxTagNamesPerRequest) return fail(api_errors::invalid_organization);
  }
  return set;
}

}  // namespace

Result<TagCreated, ApiError> handle_tag_create(const core::TolvaneVaultPlaintext& document, std::string_view tag,
                                               const ServiceContext& context) {
  const std::string_view name = trim_tag(tag);
  if (!valid_tag_name(name)) return fail(api_errors::invalid_organization);
  TagSet set = collect_all_tags(document);
  // An existing tag is a success with `created` false, and the document comes back without a new
  // stamp. That holds even if the tag is known only from a live item.
  if (set.contains(name)) return TagCreated{core::clone_vault_document(document), false};
  TagEdit edit = start_edit(context);
  JsonObject metadata = copy_tag_metadata(document);
  // The name is new to the set, yet the map may still hold a record under it; that record is then
  // kept with its identifier.
  if (auto registered = ensure_tag_registered(set, metadata, name, edit.timestamp, context.random); !registered) {
    return fail(registered.error());
  }
  auto written = edit.finish(core::clone_vault_document(document), set, std::move(metadata));
  if (!written) return fail(written.error());
  return TagCreated{std::move(written.value().document), true};
}

Result<ItemsWrite, ApiError> handle_tag_delete(const core::TolvaneVaultPlaintext& document, std::string_view tag,
                                               const ServiceContext& context) {
  const std::string_view name = trim_tag(tag);
  TagSet set = collect_all_tags(document);
  // Erasing doubles as the existence check, since a count of zero means the vault's tag set lacks
  // the name.
  if (set.erase(name) == 0) return fail(api_errors::tag_not_found);
  TagEdit edit = start_edit(context);
  // Edits go to the clone while `set` views the original document and `name` the request, so
  // replacing tag lists in the clone leaves those views valid.
  core::TolvaneVaultPlaintext copy = core::clone_vault_document(document);
  auto removed =
      edit.rewrite_items(copy.items, every_item, [&](const Names& current) { return without(current, name); });
  if (!removed) return fail(removed.error());
  JsonObject metadata = copy_tag_metadata(document);
  // The name has already left the set; its record must leave the map as well, or it would be
  // stored again without its tag.
  metadata.erase(name);
  return edit.finish(std::move(copy), set, std::move(metadata));
}

Result<ItemsWrite, ApiError> handle_tag_rename(const core::TolvaneVaultPlaintext& document, std::string_view old_tag,
                                               std::string_view new_tag, const ServiceContext& context) {
  const std::string_view old_name = trim_tag(old_tag);
  const std::string_view new_name = trim_tag(new_tag);
  TagSet set = collect_all_tags(document);
  // An invalid new name is answered as tag_not_found too, the same as an unknown old one.
  if (!valid_tag_name(old_name) || !valid_tag_name(new_name) || !set.contains(old_name)) {
    return fail(api_errors::tag_not_found);
  }
  // Has to precede the tag_exists check, which would otherwise refuse renaming a tag to itself. It
  // follows the lookup, so an unknown name is still an error. The names are trimmed, so "work " to
  // "work" changes nothing.
  if (old_name == new_name) return ItemsWrite{core::clone_vault_document(document), JsonArray{}};
  if (set.contains(new_name)) return fail(api_errors::tag_exists);
  TagEdit edit = start_edit(context);
  core::TolvaneVaultPlaintext copy = core::clone_vault_document(document);
  auto renamed = edit.rewrite_items(copy.items, every_item, [&](const Names& current) {
    Names next = current;
    // Replaces in place, so the tag keeps its position: ["a", "old", "b"] becomes ["a", "new",
    // "b"].
    std::replace(next.begin(), next.end(), old_name, new_name);
    return next;
  });
  if (!renamed) return fail(renamed.error());
  set.erase(old_name);
  set.insert(new_name);
  // The record moves with its identity; a name without one gets a new one.
  JsonObject metadata = copy_tag_metadata(document);
  JsonValue record;
  if (JsonValue* stored = metadata.find(old_name)) {
    // The record is moved out before the erase, which destroys the slot `stored` points to.
    record = std::move(*stored);
    metadata.erase(old_name);
  } else {
    auto made = new_tag_metadata(edit.timestamp, context.random);
    if (!made) return fail(made.error());
    record = std::move(*made);
  }
  // Overwrites a record the map may still hold under the new name, so the renamed tag keeps its
  // own identity.
  metadata.set(new_name, std::move(record));
  return edit.finish(std::move(copy), set, std::move(metadata));
}

Result<ItemsWrite, ApiError> handle_tag_merge(const core::TolvaneVaultPlaintext& document,
                                              std::span<const SecureString> source_tags, std::string_view target_tag,
                                              const ServiceContext& context) {
  const std::string_view target = trim_tag(target_tag);
  // The target is left out of the sources: merging "a" and "b" into "b" gives the source set
  // {"a"}. Otherwise the target would be stripped from items and its record erased below.
  auto sources = request_name_set(source_tags, target);
  if (!sources) return fail(sources.error());
  TagSet set = collect_all_tags(document);
  const bool known = std::all_of(sources->begin(), sources->end(), [&](std::string_view s) { return set.contains(s); });
  // The emptiness test is needed because all_of holds for an empty set. The target itself need not
  // be known, so a merge can create it.
  if (sources->empty() || !valid_tag_name(target) || !known) return fail(api_errors::invalid_organization);
  TagEdit edit = start_edit(context);
  core::TolvaneVaultPlaintext copy = core::clone_vault_document(document);
  auto merged = edit.rewrite_items(copy.items, every_item, [&](const Names& current) {
    Names kept;
    kept.reserve(current.size() + 1);
    for (std::string_view name : current) {
      if (!sources->contains(name)) kept.push_back(name);
    }
    // A shorter list means a source was dropped, and only then is the target added. With sources a
    // and b and target t, ["a", "x", "b"] becomes ["x", "t"], ["t", "a"] becomes ["t"], and ["x"]
    // stays as it is.
    if (kept.size() != current.size() && !contains(kept, target)) kept.push_back(target);
    return kept;
  });
  if (!merged) return fail(merged.error());
  // The sources' records end with them; the target keeps its own.
  JsonObject metadata = copy_tag_metadata(document);
  for (std::string_view source : *sources) {
    set.erase(source);
    metadata.erase(source);
  }
  // Gives a target that is new to the vault its place in the set and a record.
  if (auto registered = ensure_tag_registered(set, metadata, target, edit.timestamp, context.random); !registered) {
    return fail(registered.error());
  }
  return edit.finish(std::move(copy), set, std::move(metadata));
}

Result<ItemsWrite, ApiError> handle_tag_add_to_items(const core::TolvaneVaultPlaintext& document,
                                                     std::span<const SecureString> item_ids,
                                                     std::span<const SecureString> tags,
                                                     const ServiceContext& context) {
  auto ids = read_item_id_list(item_ids);
  if (!ids) return fail(ids.error());
  auto names = request_name_set(tags, {});
  if (!names) return fail(names.error());
  // Checks the trimmed names, and only their length, since blanks were dropped when the set was
  // built.
  const bool fit = std::all_of(names->begin(), names->end(),
                               [](std::string_view name) { return utf16_length(name) <= kMaxTagUnits; });
  if (names->empty() || !fit) return fail(api_errors::invalid_organization);
  TagEdit edit = start_edit(context);
  core::TolvaneVaultPlaintext copy = core::clone_vault_document(document);
  TagSet set = collect_all_tags(document);
  JsonObject metadata = copy_tag_metadata(document);
  for (std::string_view name : *names) {
    // Changes just the local set and map; nothing reaches the copy until `finish` stores them.
    if (auto registered = ensure_tag_registered(set, metadata, name, edit.timestamp, context.random); !registered) {
      return fail(registered.error());
    }
  }
  auto added = edit.rewrite_items(
      copy.items, [&](const JsonValue& item) { return is_requested(*ids, item); },
      [&](const Names& current) {
        Names next = current;
        // New names are appended in byte order after the item's own: ["z"] given "a" and "z"
        // becomes ["z", "a"]. Looking only in `current` is enough because the requested names are
        // distinct.
        for (std::string_view name : *names) {
          if (!contains(current, name)) next.push_back(name);
        }
        return next;
      });
  if (!added) return fail(added.error());
  // Names no item received are not registered.
  if (edit.affected.empty()) return ItemsWrite{std::move(copy), JsonArray{}};
  return edit.finish(std::move(copy), set, std::move(metadata));
}

Result<ItemsWrite, ApiError> handle_tag_remove_from_items(const core::TolvaneVaultPlaintext& document,
                                                          std::span<const SecureString> item_ids, std::string_view tag,
                                                          const ServiceContext& context) {
  auto ids = read_item_id_list(item_ids);
  if (!ids) return fail(ids.error());
  const std::string_view name = trim_tag(tag);
  // The name must be valid but need not exist. An unknown tag changes no item and ends in an empty
  // result, not an error.
  if (!valid_tag_name(name)) return fail(api_errors::invalid_organization);
  TagEdit edit = start_edit(context);
  core::TolvaneVaultPlaintext copy = core::clone_vault_document(document);
  auto removed = edit.rewrite_items(
      copy.items, [&](const JsonValue& item) { return is_requested(*ids, item); },
      [&](const Names& current) { return without(current, name); });
  if (!removed) return fail(removed.error());
  // With no item changed, the clone is returned unsealed, so the document's `updatedAt` does not
  // move.
  if (edit.affected.empty()) return ItemsWrite{std::move(copy), JsonArray{}};
  // The name stays known, with its metadata.
  return edit.finish(std::move(copy));
}

}  // namespace tolvane::items
