#pragma once
// The management side of the passkey provider: the lifecycle list, set state,
// delete, the three relying-party signals and the backup confirmation. The
// changing ones return a new document (the one given is never changed) with
// the number of passkeys they changed; a document equal to the one given
// means nothing changed.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/document/vault_plaintext.hpp"
#include "support/errors.hpp"
#include "support/json/json_value.hpp"
#include "support/result.hpp"
#include "support/secure_memory.hpp"
#include "support/service_context.hpp"

namespace tolvane::items {

struct PasskeyChange {
  core::TolvaneVaultPlaintext document;
  std::uint64_t affected_count = 0;
};

// Every passkey of the items outside the trash, whatever its state, with its
// lifecycle data (never its key), in document order.
Result<JsonArray, ApiError> handle_passkey_lifecycle_list(const core::TolvaneVaultPlaintext& document);

// passkey.lifecycleSetState: `active` true for "active", false for "hidden".
Result<PasskeyChange, ApiError> handle_passkey_lifecycle_set_state(const core::TolvaneVaultPlaintext& document,
                                                                   std::string_view item_id,
                                                                   std::string_view passkey_id, bool active,
                                                                   const ServiceContext& context);

Result<PasskeyChange, ApiError> handle_passkey_lifecycle_delete(const core::TolvaneVaultPlaintext& document,
                                                                std::string_view item_id, std::string_view passkey_id,
                                                                const ServiceContext& context);

Result<PasskeyChange, ApiError> handle_passkey_signal_unknown_credential(const core::TolvaneVaultPlaintext& document,
                                                                         std::string_view rp_id,
                                                                         const SecureString& credential_id,
                                                                         const ServiceContext& context);

Result<PasskeyChange, ApiError> handle_passkey_signal_all_accepted_credentials(
    const core::TolvaneVaultPlaintext& document, std::string_view rp_id, std::string_view user_handle,
    std::span<const SecureString> accepted_credential_ids, const ServiceContext& context);

Result<PasskeyChange, ApiError> handle_passkey_signal_current_user_details(
    const core::TolvaneVaultPlaintext& document, std::string_view rp_id, std::string_view user_handle,
    std::string_view username, std::optional<std::string_view> user_display_name, const ServiceContext& context);

// passkey.confirmBackup: `backed_up_generation` must be `current_generation`
// ("sha256:" and 64 lower-case hexadecimal digits) byte for byte.
Result<PasskeyChange, ApiError> handle_passkey_confirm_backup(const core::TolvaneVaultPlaintext& document,
                                                              std::string_view backed_up_generation,
                                                              std::string_view current_generation,
                                                              const ServiceContext& context);

}  // namespace tolvane::items
