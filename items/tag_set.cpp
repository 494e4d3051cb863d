// Tag names, the tag set and the tag settings.
#include "items/tag_set.hpp"

#include <algorithm>
#include <vector>

#include "core/document/members.hpp"
#include "items/json_string_array.hpp"
#include "support/api_errors.hpp"
#include "support/text.hpp"

namespace tolvane::items {

// Works out which tags a vault has and how many live items carry them, and reads and writes the
// two settings that hold them. The tally feeds the tag set; an operation then adds or drops names
// in that set and in a copy of the metadata map, and stores both together. The set holds views, so
// the document it was collected from must stay unchanged while a clone is edited.
std::string_view trim_tag(std::string_view name) noexcept { return trim_unicode_whitespace(name); }

bool valid_tag_name(std::string_view trimmed) noexcept {
  return !trimmed.empty() && utf16_length(trimmed) <= kMaxTagUnits;
}

bool carries_live_tags(const JsonValue& item) noexcept {
  const JsonValue* deleted = item.find(member::kDeletedAt);
  return deleted == nullptr || deleted->is_null();
}

std::unordered_map<std::string_view, TagUse> tally_tags(const core::TolvaneVaultPlaintext& document) {
  std::unordered_map<std::string_view, TagUse> uses;
  for (std::size_t at = 0; at < document.items.size(); ++at) {
    const JsonValue& item = document.items[at];
    const JsonArray* tags = array_member(item, member::kTags);
    if (!tags || !carries_live_tags(item)) continue;
    for_each_text(*tags, [&](std::string_view name) {
      TagUse& use = uses[name];
      // Counts an item once however often it lists the name: if item 3 holds "a" twice, the first
      // sets `last_item` to 3 and the second returns here. The starting SIZE_MAX matches no index,
      // so item 0 is counted too.
      if (use.last_item == at) return;
      use.last_item = at;
      ++use.items;
    });
  }
  if (const JsonArray* known = array_member(document.settings, member::kKnownTags)) {
    // try_emplace leaves an existing entry alone, so a known tag that live items carry keeps its
    // count.
    for_each_text(*known, [&](std::string_view name) { uses.try_emplace(name); });
  }
  return uses;
}

TagSet collect_all_tags(const core::TolvaneVaultPlaintext& document) {
  std::vector<std::string_view> names;
  const auto uses = tally_tags(document);
  names.reserve(uses.size());
  for (const auto& use : uses) names.push_back(use.first);
  // Sorted input lets the set be built in linear time.
  std::sort(names.begin(), names.end());
  return TagSet(names.begin(), names.end());
}

JsonObject copy_tag_metadata(const core::TolvaneVaultPlaintext& document) {
  const JsonValue* stored = document.settings.find(member::kTagMetadata);
  const JsonObject* map = stored ? stored->as_object() : nullptr;
  return map ? map->clone() : JsonObject{};
}

Result<JsonValue, ApiError> new_tag_metadata(std::string_view timestamp, RandomSource& random) {
  auto id = new_random_uuid(random);
  if (!id) return fail(id.error());
  JsonObject::Members record;
  record.reserve(2);
  record.emplace_back(SecureString(member::kCreatedAt), JsonValue(timestamp));
  record.emplace_back(SecureString(member::kId), JsonValue(std::move(*id)));
  return JsonValue(JsonObject::from_members(std::move(record)));
}

Status<ApiError> ensure_tag_registered(TagSet& set, JsonObject& metadata, std::string_view name,
                                       std::string_view timestamp, RandomSource& random) {
  // The name enters the set even when its record exists already. If making a record fails, the set
  // holds a name without one, so the caller must drop both.
  set.insert(name);
  if (metadata.contains(name)) return ok_value;
  auto record = new_tag_metadata(timestamp, random);
  if (!record) return fail(record.error());
  metadata.set(name, std::move(*record));
  return ok_value;
}

JsonArray known_tags_array(const TagSet& set) {
  JsonArray known;
  known.reserve(set.size());
  for (std::string_view name : set) known.push_back(JsonValue(name));
  return known;
}

Status<ApiError> store_tag_settings(core::TolvaneVaultPlaintext& copy, const TagSet& set, JsonObject metadata) {
  JsonObject* settings = copy.settings.as_object();
  if (!settings) return fail(api_errors::invalid_organization);
  settings->set(member::kKnownTags, JsonValue(known_tags_array(set)));
  // The map is stored as given, without a check against the set, so whoever drops a name has to
  // erase it from both.
  settings->set(member::kTagMetadata, JsonValue(std::move(metadata)));
  return ok_value;
}

}  // namespace tolvane::items
