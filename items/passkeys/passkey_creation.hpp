#pragma once
// passkey.providerCreate's service: a new P-256 passkey stored in a new login
// item.

#include <cstdint>
#include <span>
#include <string_view>

#include "core/document/vault_plaintext.hpp"
#include "support/errors.hpp"
#include "support/json/json_value.hpp"
#include "support/result.hpp"
#include "support/secure_memory.hpp"
#include "support/service_context.hpp"

namespace tolvane::items {

struct PasskeyCreateRequest {
  std::string_view rp_id;
  std::string_view username;
  std::string_view user_display_name;
  std::string_view user_handle;  // unpadded base64url
  std::span<const std::int64_t> supported_algorithms;
  std::span<const SecureString> excluded_credential_ids;
  std::string_view client_data_hash;  // unpadded base64url of 32 bytes
};

// The new document, the registration for the relying party and the new item's
// list entry (which carries no passkey member, so no key).
struct PasskeyCreation {
  core::TolvaneVaultPlaintext document;
  JsonValue registration;
  JsonValue item;
};

// The passkey's times and the item's are the request's one clock reading;
// the key, the credential id, the passkey id and the item's identifiers are
// drawn from its random source. A failed draw, a clock before 1970 or a key
// that cannot be encoded is internal_failure.
Result<PasskeyCreation, ApiError> handle_passkey_provider_create(const core::TolvaneVaultPlaintext& document,
                                                                 const PasskeyCreateRequest& request,
                                                                 const ServiceContext& context);

}  // namespace tolvane::items
