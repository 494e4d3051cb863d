#pragma once
// What the tag operations share: tag names and their limits, the vault's tag
// set, the metadata records, and writing both back into the settings.
//
// Names compare byte for byte and are never normalised; every ordered set of
// names is in ascending unsigned byte order (std::string_view's order).
// Names are views: into the document they were read from or into the
// request's texts, which both outlive the operation.

#include <cstdint>
#include <set>
#include <string_view>
#include <unordered_map>

#include "core/document/vault_plaintext.hpp"
#include "items/item_request.hpp"
#include "support/errors.hpp"
#include "support/json/json_value.hpp"
#include "support/result.hpp"

namespace tolvane::items {

using TagSet = std::set<std::string_view>;

inline constexpr std::size_t kMaxTagUnits = 1'048'576;
inline constexpr std::size_t kMaxTagNamesPerRequest = 1'000;

// A request's tag name, trimmed of White_Space.
std::string_view trim_tag(std::string_view name) noexcept;
// A trimmed name is valid when it is not empty and holds at most 1,048,576
// UTF-16 units.
bool valid_tag_name(std::string_view trimmed) noexcept;

// For tags and their counts an item is in the trash when its `deletedAt` is
// present and not null (the trash operations count any `deletedAt`).
bool carries_live_tags(const JsonValue& item) noexcept;

// How many live items carry a name, each counted once.
struct TagUse {
  std::uint64_t items = 0;
  std::size_t last_item = SIZE_MAX;  // the item that last counted it
};
// One pass over the live items' tag texts, with the texts of
// `settings.knownTags` added at zero.
std::unordered_map<std::string_view, TagUse> tally_tags(const core::TolvaneVaultPlaintext& document);

// The vault's tag set: the known tags and every tag of a live item.
TagSet collect_all_tags(const core::TolvaneVaultPlaintext& document);

// A copy of `settings.tagMetadata`; empty when absent or not an object.
JsonObject copy_tag_metadata(const core::TolvaneVaultPlaintext& document);

// A new metadata record: a new identifier and the request's time.
Result<JsonValue, ApiError> new_tag_metadata(std::string_view timestamp, RandomSource& random);

// Puts `name` into the set and gives it a new record when the map has none;
// an existing member is kept whatever it holds.
Status<ApiError> ensure_tag_registered(TagSet& set, JsonObject& metadata, std::string_view name,
                                       std::string_view timestamp, RandomSource& random);

// The set as the sorted `knownTags` array.
JsonArray known_tags_array(const TagSet& set);

// Replaces `settings.knownTags` and `settings.tagMetadata`;
// invalid_organization when `settings` is not an object.
Status<ApiError> store_tag_settings(core::TolvaneVaultPlaintext& copy, const TagSet& set, JsonObject metadata);

}  // namespace tolvane::items
