/*
 * Brings an item into the shape in which it is stored, and enters its tags in the vault settings.
 * Addresses and one-time codes follow one pattern: the usable list entries count first, the older
 * single member fills in when there are none, and the single member is then rewritten from the
 * first entry. The random source supplies identifiers for entries made from a single member. Both
 * public functions work in place and can fail halfway, so on an error the caller must discard the
 * item or the working copy it passed in.
 */
#include "items/item_normalize.hpp"

#include <algorithm>
#include <vector>

#include "core/document/document_view.hpp"
#include "items/json_string_array.hpp"
#include "items/tag_set.hpp"
#include "support/api_errors.hpp"
#include "support/text.hpp"

namespace tolvane::items {
namespace {

constexpr std::string_view kHostAndSubdomains = "host-and-subdomains";
constexpr std::string_view kExactHost = "exact-host";
constexpr std::string_view kBaseDomain = "base-domain";

// The usable entries of the list member `name`, in order (moved out of the
// item); none when the member is absent or not an array.
JsonArray take_usable_entries(JsonObject& item, std::string_view name, std::string_view field) {
  JsonArray kept;
  JsonValue* list = item.find(name);
  if (!list || !list->is_array()) return kept;
  for (JsonValue& entry : *list->as_array()) {
    if (doc::nonblank_text(entry, field)) kept.push_back(std::move(entry));
  }
  return kept;
}

Status<ApiError> normalize_addresses(JsonObject& item, RandomSource& random) {
  JsonArray urls = take_usable_entries(item, member::kUrls, member::kUrl);
  // The single `url` is a fallback, not an addition: with one usable entry in `urls` it is ignored
  // and later overwritten.
  if (urls.empty()) {
    const SecureString* legacy = doc::text(item, member::kUrl);
    if (legacy && !is_blank(legacy->view())) {
      auto id = new_random_uuid(random);
      if (!id) return fail(id.error());
      const JsonValue* subdomains = item.find(member::kMatchSubdomains);
      // A true `matchSubdomains` becomes host-and-subdomains; false, a missing member or another
      // type becomes exact-host.
      const bool host_and_subdomains = subdomains && subdomains->as_bool() && *subdomains->as_bool();
      JsonObject::Members entry;
      entry.emplace_back(SecureString(member::kId), JsonValue(std::move(*id)));
      entry.emplace_back(SecureString(member::kMatchMode),
                         JsonValue(host_and_subdomains ? kHostAndSubdomains : kExactHost));
      entry.emplace_back(SecureString(member::kUrl), JsonValue(legacy->clone()));
      urls.push_back(JsonValue(JsonObject::from_members(std::move(entry))));
    }
  }
  // An item without addresses keeps an empty `url` and a false `matchSubdomains`, and loses the
  // list.
  if (urls.empty()) {
    item.set(member::kUrl, JsonValue(std::string_view()));
    item.set(member::kMatchSubdomains, JsonValue(false));
    item.erase(member::kUrls);
    return ok_value;
  }
  // Refers into `urls`, so everything taken from it must be read before the list is moved into the
  // item below.
  const JsonValue& first = urls.front();
  const JsonValue* mode = first.find(member::kMatchMode);
  const SecureString* mode_text = mode ? mode->as_string() : nullptr;
  // The boolean cannot tell the two wider modes apart: base-domain gives true just as
  // host-and-subdomains does, while exact-host or no mode gives false.
  const bool subdomains = mode_text && (mode_text->view() == kHostAndSubdomains || mode_text->view() == kBaseDomain);
  item.set(member::kUrl, JsonValue(first.find(member::kUrl)->as_string()->clone()));
  item.set(member::kMatchSubdomains, JsonValue(subdomains));
  item.set(member::kUrls, JsonValue(std::move(urls)));
  return ok_value;
}

Status<ApiError> normalize_one_time_codes(JsonObject& item, RandomSource& random) {
  JsonArray totps = take_usable_entries(item, member::kTotps, member::kSecret);
  if (totps.empty()) {
    const JsonValue* legacy = item.find(member::kTotp);
    if (legacy && legacy->is_object() && doc::nonblank_text(*legacy, member::kSecret)) {
      JsonValue entry = legacy->clone();
      // An `id` the single code already has is kept, so the entry stays the same one; a new one is
      // made when it is missing.
      if (!entry.find(member::kId)) {
        auto id = new_random_uuid(random);
        if (!id) return fail(id.error());
        entry.as_object()->set(member::kId, JsonValue(std::move(*id)));
      }
      totps.push_back(std::move(entry));
    }
  }
  // Unlike addresses, codes leave no empty placeholder: both members go.
  if (totps.empty()) {
    item.erase(member::kTotp);
    item.erase(member::kTotps);
    return ok_value;
  }
  // Cloned before the next line moves the list away.
  item.set(member::kTotp, totps.front().clone());
  item.set(member::kTotps, JsonValue(std::move(totps)));
  return ok_value;
}

}  // namespace

Status<ApiError> normalize_item_fields(JsonValue& item, RandomSource& random) {
  JsonObject* object = item.as_object();
  if (!object) return fail(api_errors::invalid_item);
  // Fills in a missing `type` only; a present one is kept, even if null.
  if (!object->contains(member::kType)) object->set(member::kType, JsonValue(std::string_view("login")));
  if (auto status = normalize_addresses(*object, random); !status) return status;
  return normalize_one_time_codes(*object, random);
}

Status<ApiError> register_item_tags(core::TolvaneVaultPlaintext& copy, const JsonValue& item,
                                    std::string_view timestamp, RandomSource& random) {
  if (!item.is_object()) return fail(api_errors::invalid_item);
  const JsonArray* tags = array_member(item, member::kTags);
  if (!tags) return ok_value;
  TagSet item_tags;
  // Empty names are left out, so a list of nothing but empty texts ends below without touching the
  // settings.
  for_each_text(*tags, [&](std::string_view name) {
    if (!name.empty()) item_tags.insert(name);
  });
  if (item_tags.empty()) return ok_value;

  // Settings that are not an object are an error only from here on, when there is a tag to
  // register.
  JsonObject* settings = copy.settings.as_object();
  if (!settings) return fail(api_errors::invalid_item);
  TagSet known;
  if (const JsonArray* stored = array_member(copy.settings, member::kKnownTags)) {
    for_each_text(*stored, [&](std::string_view name) { known.insert(name); });
  }
  JsonValue* stored_metadata = settings->find(member::kTagMetadata);
  // Moved out, not copied, so the settings hold an emptied object until the `set` at the end. If a
  // registration fails in between, the metadata is not put back, and the copy must be dropped.
  JsonObject metadata =
      stored_metadata && stored_metadata->is_object() ? std::move(*stored_metadata->as_object()) : JsonObject{};
  for (std::string_view tag : item_tags) {
    // The same `known` and `metadata` pass through every call, so each tag is registered against
    // what the ones before it left.
    if (auto registered = ensure_tag_registered(known, metadata, tag, timestamp, random); !registered) {
      return registered;
    }
  }
  // The views in `known` point into the stored array: the new one is built
  // before it is replaced.
  JsonArray known_list = known_tags_array(known);
  settings->set(member::kKnownTags, JsonValue(std::move(known_list)));
  settings->set(member::kTagMetadata, JsonValue(std::move(metadata)));
  return ok_value;
}

}  // namespace tolvane::items
