#pragma once
// Tags on items: tag.create, tag.delete, tag.rename, tag.merge,
// tag.addToItems and tag.removeFromItems; tag metadata and the organization
// listing (tag.updateMetadata, organization.list).
//
// Each service takes the session's document read-only and answers a new
// document with its result, or an ApiError; a changed document has its
// `updatedAt` stamped and has been validated whole. The affected identifiers
// are the `id` texts of the items whose tag list changed, in document order.

#include <optional>
#include <span>
#include <string_view>

#include "core/document/vault_plaintext.hpp"
#include "items/item_request.hpp"
#include "items/item_services.hpp"
#include "support/errors.hpp"
#include "support/json/json_value.hpp"
#include "support/result.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::items {

// A new document and whether the tag was new.
struct TagCreated {
  core::TolvaneVaultPlaintext document;
  bool created = false;
};

// A new document and the tag's metadata as it now stands.
struct TagMetadataWrite {
  core::TolvaneVaultPlaintext document;
  JsonValue metadata;
};

// The values tag.updateMetadata was given; each absent one is left alone.
struct TagMetadataChange {
  std::optional<bool> deprecated;
  std::optional<std::string_view> icon;
  std::optional<std::span<const SecureString>> aliases;
};

Result<TagCreated, ApiError> handle_tag_create(const core::TolvaneVaultPlaintext& document, std::string_view tag,
                                               const ServiceContext& context);
Result<ItemsWrite, ApiError> handle_tag_delete(const core::TolvaneVaultPlaintext& document, std::string_view tag,
                                               const ServiceContext& context);
Result<ItemsWrite, ApiError> handle_tag_rename(const core::TolvaneVaultPlaintext& document, std::string_view old_tag,
                                               std::string_view new_tag, const ServiceContext& context);
Result<ItemsWrite, ApiError> handle_tag_merge(const core::TolvaneVaultPlaintext& document,
                                              std::span<const SecureString> source_tags, std::string_view target_tag,
                                              const ServiceContext& context);
Result<ItemsWrite, ApiError> handle_tag_add_to_items(const core::TolvaneVaultPlaintext& document,
                                                     std::span<const SecureString> item_ids,
                                                     std::span<const SecureString> tags, const ServiceContext& context);
Result<ItemsWrite, ApiError> handle_tag_remove_from_items(const core::TolvaneVaultPlaintext& document,
                                                          std::span<const SecureString> item_ids, std::string_view tag,
                                                          const ServiceContext& context);

Result<TagMetadataWrite, ApiError> handle_tag_update_metadata(const core::TolvaneVaultPlaintext& document,
                                                              std::string_view tag, const TagMetadataChange& change,
                                                              const ServiceContext& context);
// The folders as stored and one entry per tag of the tag set, in byte order:
// {itemCount, metadata, name}. Never fails.
JsonValue handle_organization_list(const core::TolvaneVaultPlaintext& document);

}  // namespace tolvane::items
