// The vault lifecycle operations that work on an open session.
#include "platform/error_catalogue.hpp"
#include "platform/internal_fault.hpp"
#include "platform/operation_handlers.hpp"
#include "platform/vault_summary.hpp"

namespace tolvane::platform {

namespace {

template <class Record>
Record& record_of(OperationCall& call) {
  Record* record = std::get_if<Record>(&call.payload);
  if (record == nullptr) raise_internal_fault("an operation received another operation's record");
  return *record;
}

JsonValue summary_of(const VaultSession& session) { return write_vault_summary(build_vault_summary(session)); }

}  // namespace

Result<JsonValue, ApiError> handle_vault_summary(OperationCall& call) { return summary_of(*call.session); }

Result<JsonValue, ApiError> handle_vault_confirm_persisted(OperationCall& call) {
  const auto& payload = record_of<ConfirmPersistedPayload>(call);
  Status<ApiError> confirmed = confirm_save_token(*call.session, payload.saveToken.view());
  if (!confirmed) return fail(confirmed.error());
  JsonObject result;
  result.set("summary", summary_of(*call.session));
  return JsonValue(std::move(result));
}

Result<JsonValue, ApiError> handle_vault_lock(OperationCall& call) {
  const auto& payload = record_of<LockPayload>(call);
  // A pending save token does not matter; only confirmed persistence does.
  if (call.session->dirty() && !payload.discardChanges) return fail(api_errors::unsaved_changes);
  call.session = nullptr;
  call.table->close(call.session_handle);
  JsonObject result;
  result.set("locked", true);
  return JsonValue(std::move(result));
}

}  // namespace tolvane::platform
