#pragma once
// The item operations as services. Each takes the session's document
// read-only, the payload's values and the request's ServiceContext (its one
// clock reading and its random source), and answers an ApiError or its outcome: a new document,
// which the caller commits (a document equal to the one given means nothing
// changed), with the operation's result. A changed document has its
// `updatedAt` stamped and has been validated whole.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/document/vault_plaintext.hpp"
#include "items/item_list.hpp"
#include "items/item_request.hpp"
#include "support/errors.hpp"
#include "support/json/json_value.hpp"
#include "support/result.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::items {

// A new document and the list entry of the item written (preview empty); the
// entry is null when item.update found nothing to change.
struct ItemWrite {
  core::TolvaneVaultPlaintext document;
  JsonValue entry;
};

// A new document and the `id` texts of the items changed (or purged), each
// once, in document order.
struct ItemsWrite {
  core::TolvaneVaultPlaintext document;
  JsonArray affected_item_ids;
};

// A new document and whether a history was removed.
struct HistoryCleared {
  core::TolvaneVaultPlaintext document;
  bool cleared = false;
};

// item.create: `item` must be an object without the members the vault manages.
Result<ItemWrite, ApiError> handle_item_create(const core::TolvaneVaultPlaintext& document, JsonValue item,
                                               const ServiceContext& context);
// item.reveal: a copy of the whole stored item, trashed or not.
Result<JsonValue, ApiError> handle_item_reveal(const core::TolvaneVaultPlaintext& document, std::string_view item_id);
// item.update: the stored item replaced by `item`, keeping what the vault manages.
Result<ItemWrite, ApiError> handle_item_update(const core::TolvaneVaultPlaintext& document, std::string_view item_id,
                                               JsonValue item, const ServiceContext& context);
// item.markUsed: `lastUsedAt` of the item set to the request's time.
Result<ItemWrite, ApiError> handle_item_mark_used(const core::TolvaneVaultPlaintext& document, std::string_view item_id,
                                                  const ServiceContext& context);

// item.restoreVersion: the item taken back to the state a history entry recorded.
Result<ItemWrite, ApiError> handle_item_restore_version(const core::TolvaneVaultPlaintext& document,
                                                        std::string_view item_id, std::string_view version_id,
                                                        const ServiceContext& context);
// item.clearHistory: the item's history removed.
Result<HistoryCleared, ApiError> handle_item_clear_history(const core::TolvaneVaultPlaintext& document,
                                                           std::string_view item_id, const ServiceContext& context);

// item.setFavorite, item.trash, item.restore, item.purge.
Result<ItemsWrite, ApiError> handle_item_set_favorite(const core::TolvaneVaultPlaintext& document,
                                                      std::span<const SecureString> item_ids, bool favorite,
                                                      const ServiceContext& context);
Result<ItemsWrite, ApiError> handle_item_trash(const core::TolvaneVaultPlaintext& document,
                                               std::span<const SecureString> item_ids, const ServiceContext& context);
Result<ItemsWrite, ApiError> handle_item_restore(const core::TolvaneVaultPlaintext& document,
                                                 std::span<const SecureString> item_ids, const ServiceContext& context);
Result<ItemsWrite, ApiError> handle_item_purge(const core::TolvaneVaultPlaintext& document,
                                               std::span<const SecureString> item_ids, const ServiceContext& context);

// attachment.add: a new attachment reference appended to the item: the
// document and the reference (its `id` is the new attachment's id). Limits:
// name 1 to 512 UTF-16 units as sent and not blank, media type at most 255
// ("application/octet-stream" when empty), at most 25 MiB.
struct AttachmentAdded {
  core::TolvaneVaultPlaintext document;
  JsonValue reference;
};
Result<AttachmentAdded, ApiError> handle_attachment_add(const core::TolvaneVaultPlaintext& document,
                                                        std::string_view item_id, std::string_view name,
                                                        std::string_view mime_type, std::uint64_t size,
                                                        const ServiceContext& context);
// attachment.remove: every reference with that id dropped from the item (the
// member itself when none is left); `removed` false and the document
// unchanged when the item has none.
struct AttachmentRemoved {
  core::TolvaneVaultPlaintext document;
  bool removed = false;
};
Result<AttachmentRemoved, ApiError> handle_attachment_remove(const core::TolvaneVaultPlaintext& document,
                                                             std::string_view item_id, std::string_view attachment_id,
                                                             const ServiceContext& context);

}  // namespace tolvane::items
