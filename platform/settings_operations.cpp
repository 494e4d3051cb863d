// The vault settings operations.
#include "platform/error_catalogue.hpp"
#include "platform/operation_handlers.hpp"

namespace tolvane::platform {

// `settings.update` replaces the whole settings value, which must be an object;
// any other kind is refused before the session is looked up.
Status<ApiError> check_settings_update(const SettingsUpdatePayload& payload) {
  if (!payload.settings.is_object()) return fail(api_errors::settings_not_object);
  return ok_value;
}

}  // namespace tolvane::platform
