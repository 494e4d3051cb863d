// The vault lifecycle operations that work on an open session.
#include "platform/operation_handlers.hpp"
#include "platform/vault_summary.hpp"

namespace tolvane::platform {

Result<JsonValue, ApiError> handle_vault_summary(OperationCall& call) {
  return write_vault_summary(build_vault_summary(*call.session));
}

}  // namespace tolvane::platform
