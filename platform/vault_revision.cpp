// The commit gate, the commit with attachments and the direct revision rise.
#include <limits>
#include <span>
#include <utility>

#include "core/vault/attachments.hpp"
#include "core/vault/reseal.hpp"
#include "platform/error_catalogue.hpp"
#include "platform/internal_fault.hpp"
#include "platform/vault_session.hpp"

namespace tolvane::platform {

namespace {
constexpr std::uint64_t kLastRevision = std::numeric_limits<std::uint64_t>::max();

// A change at the largest revision is refused, and the document it brought
// wiped.
Status<ApiError> revision_can_take(const VaultSession& session, VaultDocument& document) {
  auto can_rise = check_revision_can_rise(session);
  if (!can_rise) wipe_vault_document(document);
  return can_rise;
}

}  // namespace

// Declared here only: a friend of the session, used by the two commits below.
Result<std::optional<VaultDocument>, ApiError> replace_document(VaultSession& session, VaultDocument&& document);

// The gate itself: the document a change replaced is handed back unwiped;
// none when nothing changed.
Result<std::optional<VaultDocument>, ApiError> replace_document(VaultSession& session, VaultDocument&& document) {
  // Equality first: an unchanged document commits even at the revision limit.
  // The comparison notes what differs for the next save; a change refused
  // below leaves its entities noted, which only makes that save compare them.
  if (!session.unsealed_changes_.note(session.document_, document)) {
    wipe_vault_document(document);
    return std::optional<VaultDocument>();
  }
  if (auto can_rise = revision_can_take(session, document); !can_rise) return fail(can_rise.error());
  std::optional<VaultDocument> replaced(std::move(session.document_));
  session.document_ = std::move(document);
  ++session.revision_;
  return replaced;
}

Result<bool, ApiError> commit_vault_revision(VaultSession& session, VaultDocument&& document) {
  auto replaced = replace_document(session, std::move(document));
  if (!replaced) return fail(replaced.error());
  if (!replaced.value()) return false;
  wipe_vault_document(*replaced.value());
  return true;
}

Result<bool, ApiError> commit_tag_change(VaultSession& session, VaultDocument&& document) {
  auto replaced = replace_document(session, std::move(document));
  if (!replaced) return fail(replaced.error());
  if (!replaced.value()) return false;
  store_tag_undo_snapshot(session, std::move(*replaced.value()), true);
  return true;
}

Result<bool, ApiError> commit_with_attachments(VaultSession& session, VaultDocument&& document,
                                               std::span<const core::AttachmentRequest> requests,
                                               const ServiceContext& context) {
  if (auto can_rise = revision_can_take(session, document); !can_rise) return fail(can_rise.error());
  // What the records must take in: what the commits since the last reseal
  // changed, and what `document` changes now. On failure the count only
  // names more than it must, which costs the next save a comparison.
  session.unsealed_changes_.note(session.document_, document);
  if (auto sealed = core::add_attachments(session.unlocked_, document, session.unsealed_changes_, requests,
                                          context.reopening_bound, context.random);
      !sealed) {
    wipe_vault_document(document);
    return fail(map_vault_error(std::move(sealed).error()));
  }
  // The file already holds the document: it replaces the session's without a
  // comparison (the revision was checked above).
  if (!replace_vault_document(session, std::move(document))) {
    raise_internal_fault("attachments committed past the revision limit unchecked");
  }
  return true;
}

Status<ApiError> replace_vault_document(VaultSession& session, VaultDocument&& document) {
  if (auto can_rise = revision_can_take(session, document); !can_rise) return fail(can_rise.error());
  wipe_vault_document(session.document_);
  session.document_ = std::move(document);
  ++session.revision_;
  return ok_value;
}

void adopt_merged_document(VaultSession& session, VaultDocument&& document) {
  if (!replace_vault_document(session, std::move(document))) {
    raise_internal_fault("merged document adopted past the revision limit unchecked");
  }
  session.drop_pending_save_token();
  const core::UnlockedVaultV3& vault = session.unlocked_;
  if (core::records_in_reseal_form(vault.file.records, vault.record_map)) {
    session.unsealed_changes_.clear();
  } else {
    session.unsealed_changes_.cover_everything();
  }
}

Status<ApiError> check_revision_can_rise(const VaultSession& session) {
  if (session.revision() == kLastRevision) return fail(api_errors::revision_limit);
  return ok_value;
}

void raise_session_revision(VaultSession& session) {
  if (session.revision_ == kLastRevision) raise_internal_fault("revision raised past its limit unchecked");
  ++session.revision_;
  session.drop_pending_save_token();
}

}  // namespace tolvane::platform
