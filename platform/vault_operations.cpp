// The vault lifecycle operations: the key-file checks that run before any
// lock, and the operations that work on an open session.
#include <initializer_list>

#include "platform/error_catalogue.hpp"
#include "platform/operation_handlers.hpp"
#include "platform/vault_summary.hpp"
#include "support/codec.hpp"

namespace tolvane::platform {

namespace {

JsonValue summary_of(const VaultSession& session) { return write_vault_summary(build_vault_summary(session)); }

Status<ApiError> check_keyfiles(std::initializer_list<const std::optional<SecureString>*> members) {
  for (const std::optional<SecureString>* member : members) {
    if (!decode_keyfile(*member)) return fail(api_errors::invalid_keyfile);
  }
  return ok_value;
}

}  // namespace

Result<std::optional<SecureBytes>, ApiError> decode_keyfile(const std::optional<SecureString>& text) {
  if (!text) return std::optional<SecureBytes>();
  std::optional<SecureBytes> bytes = base64_decode(text->view());
  if (!bytes) return fail(api_errors::invalid_keyfile);
  return bytes;
}

Status<ApiError> check_vault_create_keyfile(const VaultCreatePayload& payload) {
  return check_keyfiles({&payload.keyfileBase64});
}

Status<ApiError> check_vault_unlock_keyfile(const UnlockPayload& payload) {
  return check_keyfiles({&payload.keyfileBase64});
}

Status<ApiError> check_rewrap_keyfiles(const RewrapCredentialsPayload& payload) {
  return check_keyfiles({&payload.currentKeyfileBase64, &payload.newKeyfileBase64});
}

Result<JsonValue, ApiError> handle_vault_summary(SessionPayload&, LockedCall& call) {
  return summary_of(*call.session);
}

Result<JsonValue, ApiError> handle_vault_confirm_persisted(ConfirmPersistedPayload& payload, LockedCall& call) {
  Status<ApiError> confirmed = confirm_save_token(*call.session, payload.saveToken.view());
  if (!confirmed) return fail(confirmed.error());
  JsonObject result;
  result.set("summary", summary_of(*call.session));
  return JsonValue(std::move(result));
}

Result<JsonValue, ApiError> handle_vault_lock(LockPayload& payload, LockedCall& call) {
  // A pending save token does not matter; only confirmed persistence does.
  if (call.session->dirty() && !payload.discardChanges) return fail(api_errors::unsaved_changes);
  call.session = nullptr;
  call.table.close(call.session_handle);
  JsonObject result;
  result.set("locked", true);
  return JsonValue(std::move(result));
}

}  // namespace tolvane::platform
