// The commit gate and the direct revision rise.
#include <limits>
#include <utility>

#include "platform/error_catalogue.hpp"
#include "platform/internal_fault.hpp"
#include "platform/vault_session.hpp"

namespace tolvane::platform {

namespace {
constexpr std::uint64_t kLastRevision = std::numeric_limits<std::uint64_t>::max();
}

Result<bool, ApiError> commit_vault_revision(VaultSession& session, VaultDocument&& document) {
  // Equality first: an unchanged document commits even at the revision limit.
  if (vault_document_eq(document, session.document_)) {
    wipe_vault_document(document);
    return false;
  }
  if (session.revision_ == kLastRevision) {
    wipe_vault_document(document);
    return fail(api_errors::revision_limit);
  }
  wipe_vault_document(session.document_);
  session.document_ = std::move(document);
  ++session.revision_;
  return true;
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
