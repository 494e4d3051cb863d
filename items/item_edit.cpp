// item.create, item.reveal, item.update and item.markUsed.
#include <array>

#include "core/document/document_copy.hpp"
#include "core/document/document_view.hpp"
#include "items/item_access.hpp"
#include "items/item_normalize.hpp"
#include "items/item_services.hpp"
#include "items/item_store.hpp"
#include "support/api_errors.hpp"

namespace tolvane::items {
namespace {

// The limit is applied when a replaced password is added. A longer stored list is carried over
// uncut by an update that leaves the password alone.
constexpr std::size_t kPasswordHistoryKept = 5;

// The members the vault manages, which a client's item must not carry.
constexpr std::array<std::string_view, 6> kReservedMembers = {
    member::kId, member::kCreatedAt, member::kUpdatedAt, member::kDeletedAt, member::kPurgeAfter, member::kHistory,
};

// Presence alone counts, whatever the value: a client's item with `history` set to null is refused
// as well.
bool has_reserved_member(const JsonObject& item) noexcept {
  for (std::string_view name : kReservedMembers) {
    if (item.contains(name)) return true;
  }
  return false;
}

// The change test of an update: deep equality of the two items, `history` and
// `updatedAt` left out on both sides.
bool equal_but_history_and_update_time(const JsonObject& a, const JsonObject& b) noexcept {
  auto skipped = [](const JsonObject::Member& m) {
    return m.first.view() == member::kHistory || m.first.view() == member::kUpdatedAt;
  };
  // Members are paired by position, so both objects must yield their names in the same order; the
  // same members in another order would count as a change.
  auto ia = a.begin();
  auto ib = b.begin();
  for (;;) {
    while (ia != a.end() && skipped(*ia)) ++ia;
    while (ib != b.end() && skipped(*ib)) ++ib;
    // When one side runs out, the items are equal only if the other has run out too. {id, name}
    // against {id, name, type} stops here with `type` left over and is unequal.
    if (ia == a.end() || ib == b.end()) return ia == a.end() && ib == b.end();
    if (ia->first.view() != ib->first.view() || !(ia->second == ib->second)) return false;
    ++ia;
    ++ib;
  }
}

// The password history of the new version: the stored list, with the replaced
// password in front (and the list cut to five) when a non-empty password gave
// way to a different non-empty one.
JsonArray next_password_history(const JsonObject& old_item, const JsonObject& new_item, std::string_view timestamp) {
  JsonArray history;
  if (const JsonValue* stored = old_item.find(member::kPasswordHistory); stored && stored->is_array()) {
    // The list is moved out of a clone, which leaves the stored item as it was for the comparison
    // and the history that follow in handle_item_update.
    JsonValue copy = stored->clone();
    history = std::move(*copy.as_array());
  }
  const SecureString* old_password = doc::text(old_item, member::kPassword);
  const SecureString* new_password = doc::text(new_item, member::kPassword);
  if (old_password && new_password && !old_password->empty() && !new_password->empty() &&
      old_password->view() != new_password->view()) {
    // The two members go in by the byte order of their names, `changedAt` before `password`.
    JsonObject::Members entry;
    entry.emplace_back(SecureString(member::kChangedAt), JsonValue(timestamp));
    entry.emplace_back(SecureString(member::kPassword), JsonValue(old_password->clone()));
    // The newest entry stands first, so the cut drops the oldest: five stored entries become six,
    // and the resize removes the one at the back.
    history.insert(history.begin(), JsonValue(JsonObject::from_members(std::move(entry))));
    if (history.size() > kPasswordHistoryKept) history.resize(kPasswordHistoryKept);
  }
  return history;
}

}  // namespace

// The client's item is completed in place: `object` points into `item`, which is handed to
// store_item at the end. The document is cloned after the last check made here, so a refused item
// costs no copy.
Result<ItemWrite, ApiError> handle_item_create(const core::TolvaneVaultPlaintext& document, JsonValue item,
                                               const ServiceContext& context) {
  const std::string timestamp = now_timestamp(context.now);
  JsonObject* object = item.as_object();
  if (!object) return fail(api_errors::invalid_item);
  // Must run before the vault sets its own `id`, `createdAt` and `updatedAt` below, which this
  // test would otherwise find and refuse.
  if (has_reserved_member(*object)) return fail(api_errors::reserved_item_field);
  if (object->contains(member::kAttachments)) return fail(api_errors::attachment_operation_required);
  auto id = new_random_uuid(context.random);
  if (!id) return fail(id.error());
  object->set(member::kId, JsonValue(std::move(*id)));
  object->set(member::kCreatedAt, JsonValue(std::string_view(timestamp)));
  object->set(member::kUpdatedAt, JsonValue(std::string_view(timestamp)));
  if (auto normalized = normalize_item_fields(item, context.random); !normalized) return fail(normalized.error());

  core::TolvaneVaultPlaintext copy = core::clone_vault_document(document);
  // The position one past the last item, where an update passes the index of the item it replaces.
  // It is read in a statement of its own because `copy` is moved from in the call.
  const std::size_t end = copy.items.size();
  return store_item(std::move(copy), end, std::move(item), timestamp, context.random);
}

// Hands out a deep copy of the whole stored item, password and history included. Items in the
// trash can be revealed too, as nothing here looks at `deletedAt`.
Result<JsonValue, ApiError> handle_item_reveal(const core::TolvaneVaultPlaintext& document, std::string_view item_id) {
  auto at = find_item(document.items, item_id);
  if (!at) return fail(at.error());
  return document.items[*at].clone();
}

// Builds the new version from the client's item, replaces what the vault manages with the stored
// values, and then decides whether anything changed. A member the client leaves out is therefore
// dropped, unless it is one of those carried over here.
Result<ItemWrite, ApiError> handle_item_update(const core::TolvaneVaultPlaintext& document, std::string_view item_id,
                                               JsonValue item, const ServiceContext& context) {
  auto at = find_item(document.items, item_id);
  if (!at) return fail(at.error());
  // Refers to the caller's document, not to the working copy, so it keeps showing the old version
  // until the end of the function.
  const JsonObject& old_item = *document.items[*at].as_object();
  if (old_item.contains(member::kDeletedAt)) return fail(api_errors::item_in_trash);
  const std::string timestamp = now_timestamp(context.now);
  JsonObject* object = item.as_object();
  if (!object) return fail(api_errors::invalid_item);
  if (has_reserved_member(*object)) return fail(api_errors::reserved_item_field);

  object->set(member::kId, JsonValue(item_id));
  // A stored item without a creation time stays without one; no time is made up for it.
  if (const JsonValue* created = old_item.find(member::kCreatedAt)) object->set(member::kCreatedAt, created->clone());
  object->set(member::kUpdatedAt, JsonValue(std::string_view(timestamp)));
  // What the vault manages comes from the stored item, never from the client.
  object->erase(member::kPasswordHistory);
  object->erase(member::kAttachments);
  object->erase(member::kPasskeys);
  JsonArray password_history = next_password_history(old_item, *object, timestamp);
  // An empty list is not written, so an item that never had a password replaced does not gain a
  // member that would count as a change.
  if (!password_history.empty()) object->set(member::kPasswordHistory, JsonValue(std::move(password_history)));
  if (const JsonValue* attachments = old_item.find(member::kAttachments)) {
    object->set(member::kAttachments, attachments->clone());
  }
  if (const JsonValue* passkeys = old_item.find(member::kPasskeys)) object->set(member::kPasskeys, passkeys->clone());
  // Runs before the comparison, so that the client's item is compared in the shape in which items
  // are stored. Otherwise a default such as a missing `type` would look like an edit.
  if (auto normalized = normalize_item_fields(item, context.random); !normalized) return fail(normalized.error());

  // An update that changes nothing answers with a plain clone and a null entry: no history entry,
  // no new stamp.
  if (equal_but_history_and_update_time(old_item, *object)) {
    return ItemWrite{core::clone_vault_document(document), JsonValue()};
  }

  core::TolvaneVaultPlaintext copy = core::clone_vault_document(document);
  // Reads the item in the copy, which still is the old version at this point; store_item puts the
  // new one in its place afterwards. The index found in `document` also fits the copy, as nothing
  // has been added or removed.
  auto history = extend_item_history(*copy.items[*at].as_object(), history_reason::kUpdated, timestamp, context.random);
  if (!history) return fail(history.error());
  object->set(member::kHistory, JsonValue(std::move(*history)));
  return store_item(std::move(copy), *at, std::move(item), timestamp, context.random);
}

// Use is not an edit: the item gets a new `lastUsedAt`, while its `updatedAt` and its history are
// left alone.
Result<ItemWrite, ApiError> handle_item_mark_used(const core::TolvaneVaultPlaintext& document, std::string_view item_id,
                                                  const ServiceContext& context) {
  auto at = find_item(document.items, item_id);
  if (!at) return fail(at.error());
  if (is_in_trash(document.items[*at])) return fail(api_errors::item_in_trash_mark_used);
  const std::string timestamp = now_timestamp(context.now);
  core::TolvaneVaultPlaintext copy = core::clone_vault_document(document);
  JsonValue& stored = copy.items[*at];
  stored.as_object()->set(member::kLastUsedAt, JsonValue(std::string_view(timestamp)));
  if (auto sealed = seal_working_copy(copy, timestamp); !sealed) return fail(sealed.error());
  // Built before `copy` is moved into the result, because `stored` refers to an item inside it.
  JsonValue entry = build_item_list_entry(stored, false);
  return ItemWrite{std::move(copy), std::move(entry)};
}

}  // namespace tolvane::items
