// tag.updateMetadata and organization.list.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/document/document_copy.hpp"
#include "core/document/members.hpp"
#include "items/item_access.hpp"
#include "items/tag_set.hpp"
#include "items/tags.hpp"
#include "support/api_errors.hpp"
#include "support/text.hpp"

namespace tolvane::items {
namespace {

// Edits the metadata record of one tag and lists the folders with every tag and its count. An
// update takes the tag set and a copy of the metadata map from the read-only document, checks the
// given values, and changes the record in that copy. Only then is the document cloned, both tag
// settings stored in the clone and the clone sealed, so an error at any step leaves the session's
// document as it was. The listing only reads: it sorts the tally by name and pairs each tag with
// its stored record.
constexpr std::string_view kIcon = "icon";
constexpr std::string_view kDeprecated = "deprecated";
constexpr std::string_view kAliases = "aliases";
constexpr std::size_t kMaxAliases = 1'000;
constexpr std::string_view kItemCount = "itemCount";
constexpr std::string_view kMetadata = "metadata";
constexpr std::string_view kFolders = "folders";

// The given values, before anything changes: an icon and each alias within
// the limit as given, at most 1,000 aliases counted as given, none blank or
// equal to the tag's name once trimmed.
bool check_change(const TagMetadataChange& change, std::string_view name) {
  if (change.icon && utf16_length(*change.icon) > kMaxTagUnits) return false;
  if (!change.aliases) return true;
  // The raw list is counted, so 1,001 copies of one alias are refused although they would collapse
  // to a single stored one.
  if (change.aliases->size() > kMaxAliases) return false;
  return std::all_of(change.aliases->begin(), change.aliases->end(), [&](const SecureString& alias) {
    const std::string_view trimmed = trim_tag(alias.view());
    return !trimmed.empty() && trimmed != name && utf16_length(alias.view()) <= kMaxTagUnits;
  });
}

void apply_change(JsonObject& record, const TagMetadataChange& change) {
  if (change.deprecated) {
    if (*change.deprecated) {
      record.set(kDeprecated, JsonValue(true));
    } else {
      // False is written by removing the member, so this function never stores `deprecated` as
      // false.
      record.erase(kDeprecated);
    }
  }
  if (change.icon) {
    const std::string_view icon = trim_tag(*change.icon);
    // A given but blank icon clears the member, while an absent one never gets here and leaves it
    // alone.
    if (icon.empty()) {
      record.erase(kIcon);
    } else {
      record.set(kIcon, JsonValue(icon));
    }
  }
  if (change.aliases) {
    // The set sorts and drops duplicates after trimming: " b", "a" and "b " are stored as ["a",
    // "b"]. The result replaces the old aliases and is not merged with them.
    TagSet aliases;
    for (const SecureString& alias : *change.aliases) aliases.insert(trim_tag(alias.view()));
    if (aliases.empty()) {
      record.erase(kAliases);
    } else {
      record.set(kAliases, JsonValue(known_tags_array(aliases)));
    }
  }
}

}  // namespace

Result<TagMetadataWrite, ApiError> handle_tag_update_metadata(const core::TolvaneVaultPlaintext& document,
                                                              std::string_view tag, const TagMetadataChange& change,
                                                              const ServiceContext& context) {
  const std::string_view name = trim_tag(tag);
  const TagSet set = collect_all_tags(document);
  // A tag carried only by trashed items and missing from `knownTags` is not in the set, so it is
  // answered as not found.
  if (!set.contains(name)) return fail(api_errors::tag_not_found);
  JsonObject metadata = copy_tag_metadata(document);
  // With nothing to change, the document goes back unstamped and no record is created: a tag
  // without one answers an empty object. Moving the record out is fine because `metadata` is a
  // local copy that is dropped here.
  if (!change.deprecated && !change.icon && !change.aliases) {
    JsonValue* stored = metadata.find(name);
    JsonValue record = stored ? std::move(*stored) : JsonValue(JsonObject{});
    return TagMetadataWrite{core::clone_vault_document(document), std::move(record)};
  }
  if (!check_change(change, name)) return fail(api_errors::invalid_organization);
  const std::string timestamp = now_timestamp(context.now);
  if (!metadata.contains(name)) {
    auto made = new_tag_metadata(timestamp, context.random);
    if (!made) return fail(made.error());
    metadata.set(name, std::move(*made));
  }
  // The lookup can't come back empty, since a missing record was added just above. A stored record
  // that is not an object is refused, not replaced.
  JsonObject* record = metadata.find(name)->as_object();
  if (!record) return fail(api_errors::invalid_organization);
  apply_change(*record, change);
  // Cloned now because `record` points into `metadata`, which is moved away when the settings are
  // stored.
  JsonValue reply(record->clone());
  core::TolvaneVaultPlaintext copy = core::clone_vault_document(document);
  if (auto stored = store_tag_settings(copy, set, std::move(metadata)); !stored) return fail(stored.error());
  if (auto sealed = seal_working_copy(copy, timestamp, api_errors::invalid_organization); !sealed) {
    return fail(sealed.error());
  }
  return TagMetadataWrite{std::move(copy), std::move(reply)};
}

JsonValue handle_organization_list(const core::TolvaneVaultPlaintext& document) {
  const auto uses = tally_tags(document);
  std::vector<std::pair<std::string_view, std::uint64_t>> counted;
  counted.reserve(uses.size());
  for (const auto& [name, use] : uses) counted.emplace_back(name, use.items);
  // The tally has no useful order. Its names are unique, so the pairs sort by name alone and the
  // count never decides.
  std::sort(counted.begin(), counted.end());
  const JsonValue* stored = document.settings.find(member::kTagMetadata);
  const JsonObject* metadata = stored ? stored->as_object() : nullptr;
  JsonArray tags;
  tags.reserve(counted.size());
  for (const auto& [name, items] : counted) {
    const JsonValue* record = metadata ? metadata->find(name) : nullptr;
    JsonObject::Members entry;
    entry.reserve(3);
    entry.emplace_back(SecureString(kItemCount), JsonValue(items));
    // Null marks a tag without a record, which is also what each tag gets when the stored map is
    // absent or not an object.
    entry.emplace_back(SecureString(kMetadata), record ? record->clone() : JsonValue(nullptr));
    entry.emplace_back(SecureString(member::kName), JsonValue(name));
    tags.push_back(JsonValue(JsonObject::from_members(std::move(entry))));
  }
  JsonObject::Members listing;
  listing.reserve(2);
  listing.emplace_back(SecureString(kFolders), JsonValue(clone_array(document.folders)));
  listing.emplace_back(SecureString(member::kTags), JsonValue(std::move(tags)));
  return JsonValue(JsonObject::from_members(std::move(listing)));
}

}  // namespace tolvane::items
