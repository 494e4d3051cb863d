#pragma once
// The read side of the passkey provider: the index of every usable passkey,
// the query for one relying party and the assertion. None changes the
// document.

#include <span>
#include <string_view>

#include "core/document/vault_plaintext.hpp"
#include "support/errors.hpp"
#include "support/json/json_value.hpp"
#include "support/result.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::items {

// passkey.providerIndex: a summary of every active passkey of the items
// outside the trash, in document order.
Result<JsonArray, ApiError> handle_passkey_provider_index(const core::TolvaneVaultPlaintext& document);

// passkey.providerQuery: the index narrowed to `rp_id` and, when the list is
// not empty, to the allowed credential ids.
Result<JsonArray, ApiError> handle_passkey_provider_query(const core::TolvaneVaultPlaintext& document,
                                                          std::string_view rp_id,
                                                          std::span<const SecureString> allowed_credential_ids);

struct PasskeyAssertRequest {
  std::string_view item_id;
  std::string_view passkey_id;
  std::string_view rp_id;
  std::span<const SecureString> allowed_credential_ids;
  std::string_view client_data_hash;  // unpadded base64url of 32 bytes
};

// passkey.providerAssert: the assertion object of the named passkey, signed
// over the client data hash with local user verification.
Result<JsonValue, ApiError> handle_passkey_provider_assert(const core::TolvaneVaultPlaintext& document,
                                                           const PasskeyAssertRequest& request);

}  // namespace tolvane::items
