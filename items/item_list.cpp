/*
 * Turns the items of a vault document into the summary entries of a listing. A request's scope
 * word and search text are checked first; then one walk over the document sends each item that
 * passes both tests to build_item_list_entry. An entry mixes copies of stored members with values
 * worked out from others, such as a length and a label in place of the password. The builder is
 * also used alone, for the answer to marking an item as used. The document is read and never
 * changed, and entries own deep copies.
 */
#include "items/item_list.hpp"

#include <cstdint>

#include "core/document/document_view.hpp"
#include "items/collection_preview.hpp"
#include "items/item_access.hpp"
#include "items/item_search.hpp"
#include "support/api_errors.hpp"
#include "support/text.hpp"

namespace tolvane::items {
namespace {

enum class Scope { All, Active, Trash };

// The words are matched exactly, so "Trash" and an empty text give nothing, which handle_item_list
// turns into invalid_list_scope.
std::optional<Scope> read_scope(std::string_view scope) noexcept {
  if (scope == "all") return Scope::All;
  if (scope == "active") return Scope::Active;
  if (scope == "trash") return Scope::Trash;
  return std::nullopt;
}

bool in_scope(Scope scope, const JsonValue& item) noexcept {
  // For the two narrower scopes both sides must agree on whether this is about the trash. Active
  // with a trashed item compares false with true and leaves it out.
  return scope == Scope::All || (scope == Scope::Trash) == is_in_trash(item);
}

// A missing member and one that is not an array both count as 0.
std::uint64_t array_size(const JsonObject& item, std::string_view name) noexcept {
  const JsonValue* value = item.find(name);
  return value && value->is_array() ? value->as_array()->size() : 0;
}

// A deep copy of the member, null when absent.
JsonValue copied(const JsonObject& item, std::string_view name) {
  const JsonValue* value = item.find(name);
  return value ? value->clone() : JsonValue();
}

// The first address with a non-blank `url` wins: after a blank first entry, the second is taken.
// The item's own `url` is the fallback and may be empty, as normalize_addresses stores an empty
// text for an item without addresses. Null means there is no such text at all.
JsonValue primary_url(const JsonObject& item) {
  if (const JsonValue* urls = item.find(member::kUrls); urls && urls->is_array()) {
    for (const JsonValue& entry : *urls->as_array()) {
      // The unchecked dereferences rest on nonblank_text having just found the member to be text.
      if (doc::nonblank_text(entry, member::kUrl)) return JsonValue(entry.find(member::kUrl)->as_string()->clone());
    }
  }
  if (const SecureString* url = doc::text(item, member::kUrl)) return JsonValue(url->clone());
  return JsonValue();
}

// A usable entry in `totps` is enough; the single `totp` object is consulted when the list yields
// none.
bool has_totp(const JsonObject& item) noexcept {
  if (const JsonValue* totps = item.find(member::kTotps); totps && totps->is_array()) {
    for (const JsonValue& entry : *totps->as_array()) {
      if (doc::nonblank_text(entry, member::kSecret)) return true;
    }
  }
  const JsonValue* totp = item.find(member::kTotp);
  const SecureString* secret = totp ? doc::text(*totp, member::kSecret) : nullptr;
  return secret && !secret->empty();
}

// Judges by length alone, not by content. Each bound belongs to the next label: 7 is Weak and 8 is
// Fair, 19 is Strong and 20 is Very strong.
std::string_view strength_label(std::size_t length) noexcept {
  if (length == 0) return "No password";
  if (length < 8) return "Weak";
  if (length < 12) return "Fair";
  if (length < 16) return "Good";
  if (length < 20) return "Strong";
  return "Very strong";
}

// Appends without sorting or looking for duplicates; the order is up to the caller.
void add(JsonObject::Members& members, std::string_view name, JsonValue value) {
  members.emplace_back(SecureString(name), std::move(value));
}

}  // namespace

JsonValue build_item_list_entry(const JsonValue& value, bool include_collection_preview) {
  const JsonObject* object = value.as_object();
  if (!object) return JsonValue();
  const JsonObject& item = *object;
  const SecureString* password = doc::text(item, member::kPassword);
  // A missing password and one that is not text both give 0, which makes `hasPassword` false and
  // the label "No password".
  const std::size_t password_length = password ? scalar_count(password->view()) : 0;
  const JsonValue* favorite = item.find(member::kFavorite);
  const JsonValue* tags = item.find(member::kTags);
  const JsonValue* type = item.find(member::kType);

  // Added in the byte order of the names, so the object takes them as they are.
  JsonObject::Members m;
  // Matches the 22 `add` calls below, so the vector does not grow on the way. A new member needs
  // its place in the byte order as well as a higher count here.
  m.reserve(22);
  add(m, "attachmentCount", JsonValue(array_size(item, member::kAttachments)));
  add(m, "collectionPreview", include_collection_preview ? build_collection_preview(item) : JsonValue(JsonObject{}));
  // A member the item lacks is listed as null, not left out, so every entry has the same set of
  // names.
  add(m, member::kCreatedAt, copied(item, member::kCreatedAt));
  add(m, member::kDeletedAt, copied(item, member::kDeletedAt));
  add(m, member::kExpiresAt, copied(item, member::kExpiresAt));
  add(m, member::kFavorite, JsonValue(favorite && favorite->as_bool() && *favorite->as_bool()));
  add(m, member::kFolderId, copied(item, member::kFolderId));
  add(m, "hasPassword", JsonValue(password_length != 0));
  add(m, "hasTotp", JsonValue(has_totp(item)));
  add(m, "historyCount", JsonValue(array_size(item, member::kHistory)));
  add(m, member::kId, copied(item, member::kId));
  add(m, member::kLastUsedAt, copied(item, member::kLastUsedAt));
  add(m, member::kName, copied(item, member::kName));
  add(m, "passwordLength", JsonValue(static_cast<std::uint64_t>(password_length)));
  add(m, "passwordStrengthLabel", JsonValue(strength_label(password_length)));
  add(m, "primaryUrl", primary_url(item));
  add(m, member::kPurgeAfter, copied(item, member::kPurgeAfter));
  add(m, member::kReminderAt, copied(item, member::kReminderAt));
  add(m, member::kTags, tags ? tags->clone() : JsonValue(JsonArray{}));
  // The same default that normalize_item_fields writes, for a stored item that has no `type`.
  add(m, member::kType, type ? type->clone() : JsonValue(std::string_view("login")));
  add(m, member::kUpdatedAt, copied(item, member::kUpdatedAt));
  add(m, member::kUsername, copied(item, member::kUsername));
  return JsonValue(JsonObject::from_members(std::move(m)));
}

Result<JsonArray, ApiError> handle_item_list(const core::TolvaneVaultPlaintext& document, std::string_view scope,
                                             bool include_collection_previews,
                                             std::optional<std::string_view> search_query) {
  const std::optional<Scope> wanted = read_scope(scope);
  if (!wanted) return fail(api_errors::invalid_list_scope);
  SecureString query;
  // The search text is lower-cased once for the whole walk. Without one, `query` stays empty and
  // the search narrows nothing.
  if (search_query && !append_lower_full(*search_query, query)) return fail(api_errors::invalid_payload);
  ItemSearch search(std::move(query));
  JsonArray entries;
  for (const JsonValue& item : document.items) {
    // The scope is tested first, so items outside it are not searched.
    if (!in_scope(*wanted, item) || !search.matches(item)) continue;
    entries.push_back(build_item_list_entry(item, include_collection_previews));
  }
  return entries;
}

}  // namespace tolvane::items
