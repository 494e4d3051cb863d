#pragma once
// The vault's recovery policy (kept under `settings.recovery`) and the trash
// retention that purges trashed items whose purge moment has come.

#include "core/document/vault_plaintext.hpp"
#include "items/item_request.hpp"
#include "items/item_services.hpp"
#include "items/recovery_policy_record.hpp"
#include "support/errors.hpp"
#include "support/json/json_value.hpp"
#include "support/result.hpp"
#include "support/time.hpp"

namespace tolvane::items {

// The effective policy of a document: each stored member that is an unsigned
// integer, the default for every other. Never fails; ranges are not checked.
RecoveryPolicy read_recovery_policy(const core::TolvaneVaultPlaintext& document);
// The stored form: an object of the five members as unsigned integers.
JsonValue write_recovery_policy(const RecoveryPolicy& policy);

// Whether a trashed item's `purgeAfter` text denotes an instant at or before
// `now`. A text the strict parser refuses is never due, and fraction digits
// past the millisecond count: "…00.0001Z" is not due at "…00.000Z".
bool purge_moment_due(std::string_view purge_after, UtcDateTime now);

// Removes from the copy's items every item in the trash whose purge moment is
// due, keeping the others' order; answers the removed `id` texts in
// document order.
JsonArray purge_due_items(core::TolvaneVaultPlaintext& copy, UtcDateTime now);

// recovery.updatePolicy: the policy stored whole and due items purged; the
// document as it was (no `recovery` member written) when the effective
// policy already equals `policy` and nothing was due.
Result<ItemsWrite, ApiError> handle_recovery_update_policy(const core::TolvaneVaultPlaintext& document,
                                                           const RecoveryPolicy& policy, const ServiceContext& context);
// recovery.applyTrashRetention: due items purged.
Result<ItemsWrite, ApiError> handle_apply_trash_retention(const core::TolvaneVaultPlaintext& document,
                                                          const ServiceContext& context);

}  // namespace tolvane::items
