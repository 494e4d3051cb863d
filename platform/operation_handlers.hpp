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
// An absent key file is none; a present one is canonical standard base64
// (the empty text is an empty key file), else invalid_keyfile.
Result<std::optional<SecureBytes>, ApiError> decode_keyfile(const std::optional<SecureString>& text);
Status<ApiError> check_vault_create_keyfile(const PayloadRecord& payload);
Status<ApiError> check_vault_unlock_keyfile(const PayloadRecord& payload);
Status<ApiError> check_rewrap_keyfiles(const PayloadRecord& payload);

// settings_operations.cpp
Status<ApiError> check_settings_update(const PayloadRecord& payload);

// item_operations.cpp
Status<ApiError> check_item_list_reveal(const PayloadRecord& payload);

// attachment_operations.cpp
Status<ApiError> check_attachment_add(const PayloadRecord& payload);

// import_operations.cpp
Status<ApiError> check_import_apply(const PayloadRecord& payload);

// device_operations.cpp
Result<JsonValue, ApiError> handle_prompt_free_device_grant(OperationCall& call);

}  // namespace tolvane::platform
