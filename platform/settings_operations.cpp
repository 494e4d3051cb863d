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
  Result<bool, ApiError> changed = commit_vault_revision(*call.session, std::move(replaced.value()));
  if (!changed) return fail(changed.error());
  // The settings as the document holds them after the commit.
  return changed_answer(*call.session, changed.value(), "settings", call.session->document().settings.clone());
}

}  // namespace tolvane::platform
