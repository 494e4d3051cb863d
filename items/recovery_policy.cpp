// The recovery policy and trash retention.
#include "items/recovery_policy.hpp"

#include <array>
#include <string_view>

#include "core/document/document_copy.hpp"
#include "core/document/members.hpp"
#include "core/document/validation.hpp"
#include "items/item_access.hpp"
#include "support/api_errors.hpp"

namespace tolvane::items {
namespace {

// One setting of the policy: its stored name, the struct member that holds it and its inclusive
// bounds. The range check, the reader and the writer all loop over the table of these, so a row
// added there takes part in all three.
struct PolicyField {
  std::string_view name;
  std::uint64_t RecoveryPolicy::*value;
  std::uint64_t min;
  std::uint64_t max;
};

// Declared order, which is also the order the ranges are checked in.
constexpr std::array<PolicyField, 5> kFields{{
    {member::kTrashRetentionDays, &RecoveryPolicy::trashRetentionDays, 0, 3'650},
    {"automaticSnapshotIntervalHours", &RecoveryPolicy::automaticSnapshotIntervalHours, 1, 720},
    {"automaticSnapshotRetentionDays", &RecoveryPolicy::automaticSnapshotRetentionDays, 1, 3'650},
    {"maxAutomaticSnapshots", &RecoveryPolicy::maxAutomaticSnapshots, 1, 500},
    {"restoreVerificationIntervalDays", &RecoveryPolicy::restoreVerificationIntervalDays, 1, 365},
}};

bool in_range(const RecoveryPolicy& policy) noexcept {
  for (const PolicyField& f : kFields) {
    const std::uint64_t v = policy.*f.value;
    // Both bounds are allowed: a trash retention of 0 or 3,650 days passes, 3,651 does not.
    if (v < f.min || v > f.max) return false;
  }
  return true;
}

// Nonzero fraction digits past the third, which the parser drops.
bool has_sub_millisecond_rest(std::string_view text) noexcept {
  constexpr std::size_t kFractionStart = 20;  // after "YYYY-MM-DDTHH:MM:SS."
  // The length test comes first so that the index is valid; text without a fraction has no rest.
  if (text.size() <= kFractionStart || text[kFractionStart - 1] != '.') return false;
  // The first three digits sit at 20 to 22, so the scan starts at 23. A fraction of .0004 finds
  // the 4 there and counts as a rest, while .000000 finds zeros up to the end and does not.
  for (std::size_t i = kFractionStart + 3; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (text[i] != '0') return true;
  }
  return false;
}

// The end of a purge: nothing purged leaves the copy as it was (and
// unvalidated); otherwise it is stamped and validated.
Result<ItemsWrite, ApiError> finish_purge(core::TolvaneVaultPlaintext copy, JsonArray purged,
                                          const ServiceContext& context) {
  if (auto sealed = seal_working_copy(copy, now_timestamp(context.now), api_errors::invalid_recovery_policy); !sealed) {
    return fail(sealed.error());
  }
  return ItemsWrite{std::move(copy), std::move(purged)};
}

}  // namespace

RecoveryPolicy read_recovery_policy(const core::TolvaneVaultPlaintext& document) {
  // Starts from the struct's own defaults, which stay for a missing or non-object policy and for
  // each field that is absent or not an unsigned number.
  RecoveryPolicy policy;
  const JsonValue* stored = document.settings.find(member::kRecovery);
  if (!stored || !stored->as_object()) return policy;
  for (const PolicyField& f : kFields) {
    const JsonValue* v = stored->find(f.name);
    if (v && v->as_unsigned()) policy.*f.value = *v->as_unsigned();
  }
  return policy;
}

JsonValue write_recovery_policy(const RecoveryPolicy& policy) {
  JsonObject out;
  for (const PolicyField& f : kFields) out.set(f.name, JsonValue(policy.*f.value));
  return JsonValue(std::move(out));
}

bool purge_moment_due(std::string_view purge_after, UtcDateTime now) {
  const std::optional<UtcDateTime> moment = parse_rfc3339(purge_after);
  // A moment that does not parse is never due, so its item is kept.
  if (!moment) return false;
  // With a dropped rest the true moment lies just after the parsed one. For .0004 the parsed value
  // is .000; at a clock reading of .000 the item is not yet due, and at .001 it is.
  return has_sub_millisecond_rest(purge_after) ? *moment < now : *moment <= now;
}

JsonArray purge_due_items(core::TolvaneVaultPlaintext& copy, UtcDateTime now) {
  // Takes the due items out of the copy and hands them back. An item outside the trash, or one
  // whose purge moment is missing or not a string, stays.
  return remove_items(copy.items, [&](const JsonValue& item) {
    const JsonValue* purge_after = is_in_trash(item) ? item.find(member::kPurgeAfter) : nullptr;
    return purge_after && purge_after->as_string() && purge_moment_due(purge_after->as_string()->view(), now);
  });
}

Result<ItemsWrite, ApiError> handle_recovery_update_policy(const core::TolvaneVaultPlaintext& document,
                                                           const RecoveryPolicy& policy,
                                                           const ServiceContext& context) {
  // Refused before the document is cloned, so a policy out of range costs no copy.
  if (!in_range(policy)) return fail(api_errors::invalid_recovery_policy);
  core::TolvaneVaultPlaintext copy = core::clone_vault_document(document);
  JsonObject* settings = copy.settings.as_object();
  if (!settings) return fail(api_errors::invalid_recovery_policy);
  // Replaces the whole stored policy, so other members it held are not carried over.
  settings->set(member::kRecovery, write_recovery_policy(policy));
  // Goes by the purge moment stored in each item, so a new retention period does not itself make
  // trashed items due.
  JsonArray purged = purge_due_items(copy, context.now);
  // The comparison uses the policy as read, with defaults filled in, so sending the defaults to a
  // document that stores none counts as no change.
  if (purged.empty() && read_recovery_policy(document) == policy) {
    // Clones the document afresh because `copy` already has its policy rewritten and could differ
    // from the original.
    return ItemsWrite{core::clone_vault_document(document), JsonArray{}};
  }
  return finish_purge(std::move(copy), std::move(purged), context);
}

Result<ItemsWrite, ApiError> handle_apply_trash_retention(const core::TolvaneVaultPlaintext& document,
                                                          const ServiceContext& context) {
  core::TolvaneVaultPlaintext copy = core::clone_vault_document(document);
  JsonArray purged = purge_due_items(copy, context.now);
  // With nothing removed the copy still equals the document, so it is returned without a new edit
  // time.
  if (purged.empty()) return ItemsWrite{std::move(copy), std::move(purged)};
  return finish_purge(std::move(copy), std::move(purged), context);
}

}  // namespace tolvane::items
