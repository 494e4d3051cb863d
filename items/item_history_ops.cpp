// item.restoreVersion and item.clearHistory.
#include "core/document/document_copy.hpp"
#include "core/document/members.hpp"
#include "items/item_access.hpp"
#include "items/item_normalize.hpp"
#include "items/item_services.hpp"
#include "items/item_store.hpp"
#include "support/api_errors.hpp"

namespace tolvane::items {
namespace {

// The recorded state of the entry whose `id` is `version_id`.
Result<const JsonValue*, ApiError> find_version(const JsonObject& item, std::string_view version_id) {
  // The pointer returned leads into `item`, so it is good only as long as the document that holds
  // the item is neither changed nor destroyed.
  const JsonValue* history = item.find(member::kHistory);
  if (history && history->is_array()) {
    for (const JsonValue& entry : *history->as_array()) {
      const JsonValue* id = entry.find(member::kId);
      // Entries without a text `id` are skipped, so one malformed entry does not hide the versions
      // after it.
      if (!id || !id->is_string() || id->as_string()->view() != version_id) continue;
      const JsonValue* recorded = entry.find(member::kItem);
      // The first entry with the wanted `id` decides. If it holds no recorded state, the answer is
      // version_not_found and later entries are not tried.
      if (!recorded) break;
      return recorded;
    }
  }
  return fail(api_errors::version_not_found);
}

}  // namespace

// Puts a recorded state back as a new version of the item. The current state goes into the history
// first, so the restore adds a version and does not rewind the list.
Result<ItemWrite, ApiError> handle_item_restore_version(const core::TolvaneVaultPlaintext& document,
                                                        std::string_view item_id, std::string_view version_id,
                                                        const ServiceContext& context) {
  auto at = find_item(document.items, item_id);
  if (!at) return fail(at.error());
  const JsonObject& current = *document.items[*at].as_object();
  auto recorded = find_version(current, version_id);
  if (!recorded) return fail(recorded.error());
  const std::string timestamp = now_timestamp(context.now);
  // Checked before anything is copied: the history must be a list (it is, as
  // the version was found in it) and the recorded state an object, and the
  // current item needs a creation time to carry over.
  const JsonValue* created = current.find(member::kCreatedAt);
  if (!(*recorded)->is_object() || !created) return fail(api_errors::invalid_item);

  core::TolvaneVaultPlaintext copy = core::clone_vault_document(document);
  JsonObject& stored = *copy.items[*at].as_object();
  // Extends the list in the copy, while `recorded` points into the caller's document. Whatever
  // happens to the copy's list, the version being restored stays readable for the clone below.
  auto history = extend_item_history(stored, history_reason::kVersionRestored, timestamp, context.random);
  if (!history) return fail(history.error());

  JsonValue restored = (*recorded)->clone();
  JsonObject& object = *restored.as_object();
  // Identity and creation time are those of the current item, whatever the recorded state says,
  // and the update time is that of the restore.
  object.set(member::kId, JsonValue(item_id));
  object.set(member::kCreatedAt, created->clone());
  object.set(member::kUpdatedAt, JsonValue(std::string_view(timestamp)));
  // Passkeys follow the current item, not the version. If the item has none today, those in the
  // recorded state are erased, so a restore does not bring back removed ones.
  if (const JsonValue* passkeys = stored.find(member::kPasskeys)) {
    object.set(member::kPasskeys, passkeys->clone());
  } else {
    object.erase(member::kPasskeys);
  }
  // Replaces any history inside the recorded state with the list just extended.
  object.set(member::kHistory, JsonValue(std::move(*history)));
  // A recorded state may have an older shape, for instance a single `url` and no `urls`, so it is
  // normalized like a client's item.
  if (auto normalized = normalize_item_fields(restored, context.random); !normalized) return fail(normalized.error());
  return store_item(std::move(copy), *at, std::move(restored), timestamp, context.random);
}

Result<HistoryCleared, ApiError> handle_item_clear_history(const core::TolvaneVaultPlaintext& document,
                                                           std::string_view item_id, const ServiceContext& context) {
  auto at = find_item(document.items, item_id);
  if (!at) return fail(at.error());
  // Presence decides, not length: an empty `history` list is still removed, stamped and reported
  // as true. Without the member the clone goes back unstamped, with false.
  if (!document.items[*at].find(member::kHistory)) return HistoryCleared{core::clone_vault_document(document), false};
  const std::string timestamp = now_timestamp(context.now);
  core::TolvaneVaultPlaintext copy = core::clone_vault_document(document);
  JsonObject& stored = *copy.items[*at].as_object();
  stored.erase(member::kHistory);
  // Clearing counts as a change of the item, although none of its other members differ.
  stored.set(member::kUpdatedAt, JsonValue(std::string_view(timestamp)));
  if (auto sealed = seal_working_copy(copy, timestamp); !sealed) return fail(sealed.error());
  return HistoryCleared{std::move(copy), true};
}

}  // namespace tolvane::items
