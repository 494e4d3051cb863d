#pragma once
// The handlers of the operations and their session-free checks, grouped by the
// file that holds them. Each is registered in the one row of its operation in
// operation_catalogue.cpp.

#include "platform/operation_call.hpp"

namespace tolvane::platform {

// system_operations.cpp
Result<JsonValue, ApiError> handle_system_info(OperationCall& call);
Result<JsonValue, ApiError> handle_system_lock_all(OperationCall& call);

// vault_operations.cpp
Result<JsonValue, ApiError> handle_vault_summary(OperationCall& call);
Result<JsonValue, ApiError> handle_vault_confirm_persisted(OperationCall& call);
Result<JsonValue, ApiError> handle_vault_lock(OperationCall& call);

// item_operations.cpp
Status<ApiError> check_item_list_reveal(const PayloadRecord& payload);

// device_operations.cpp
Result<JsonValue, ApiError> handle_prompt_free_device_grant(OperationCall& call);

}  // namespace tolvane::platform
