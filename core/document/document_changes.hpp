#pragma once
// Which items and folders of a vault document may differ from an earlier
// version of it. A session keeps one beside its document, counted from the
// version its vault file's records were last sealed from: a save then reads
// again, and compares with their records, only the entities named here
// instead of the whole document.
//
// It names more rather than less: an entity named here may be unchanged
// after all, but one left out is byte for byte the same (and as valid) as in
// the earlier version. When nothing is known of that version (a document
// just opened, created or migrated), it covers everything.

#include <set>
#include <span>
#include <string_view>

#include "core/document/vault_plaintext.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::core {

class DocumentChanges {
 public:
  using Ids = std::set<SecureString, std::less<>>;

  // Everything may differ.
  DocumentChanges() = default;
  // Only the items `ids` may differ (no folder).
  static DocumentChanges of_items(std::span<const std::string_view> ids);

  bool everything() const noexcept { return everything_; }
  bool item_may_differ(std::string_view id) const { return everything_ || items_.contains(id); }
  bool folder_may_differ(std::string_view id) const { return everything_ || folders_.contains(id); }
  // The ids of items and folders that may differ (those gone from the
  // document too); meaningful when not everything().
  const Ids& item_ids() const noexcept { return items_; }
  const Ids& folder_ids() const noexcept { return folders_; }

  // The document now equals the version counted from: nothing differs.
  void clear() noexcept;
  // Nothing is known any more: everything may differ.
  void cover_everything() noexcept;

  // Adds what differs between `before` (the current version) and `after`
  // (the one replacing it): every item and folder that is new, gone, or not
  // equal to its namesake. It covers everything instead when an id is not a
  // text, or when it would name more than about a quarter of the document.
  // Returns whether the two documents differ at all, by the same kind-
  // sensitive deep equality as vault_document_eq.
  bool note(const TolvaneVaultPlaintext& before, const TolvaneVaultPlaintext& after);

 private:
  bool everything_ = true;
  Ids items_;
  Ids folders_;
};

}  // namespace tolvane::core
