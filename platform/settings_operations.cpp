// The vault settings operations.
#include <utility>

#include "items/vault_settings.hpp"
#include "platform/commit_answer.hpp"
#include "platform/error_catalogue.hpp"
#include "platform/operation_handlers.hpp"

namespace tolvane::platform {

// `settings.update` replaces the whole settings value, which must be an object;
// any other kind is refused before the session is looked up.
Status<ApiError> check_settings_update(const SettingsUpdatePayload& payload) {
  if (!payload.settings.is_object()) return fail(api_errors::settings_not_object);
  return ok_value;
}

Result<JsonValue, ApiError> handle_settings_get(SessionPayload&, LockedCall& call) {
  return read_answer(call, "settings", call.session->document().settings.clone());
}

Result<JsonValue, ApiError> handle_settings_update(SettingsUpdatePayload& p, LockedCall& call) {
  auto replaced = items::replace_vault_settings(call.session->document(), std::move(p.settings), call.context);
  if (!replaced) return fail(replaced.error());
  // Always a change, even for the settings the document holds under a clock
  // that has not moved: the document is replaced without comparison.
  if (auto replaced_document = replace_vault_document(*call.session, std::move(replaced.value())); !replaced_document) {
    return fail(replaced_document.error());
  }
  // The settings as the document holds them after the change.
  return changed_answer(*call.session, true, "settings", call.session->document().settings.clone());
}

}  // namespace tolvane::platform
