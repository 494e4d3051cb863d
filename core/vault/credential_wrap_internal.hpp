#pragma once
// A wrap with chosen Argon2 parameters, as another writer may have made it:
// for the tests, which open wraps at the cheapest parameters Argon2 takes.

#include "core/vault/credential_wrap.hpp"

namespace tolvane::core::detail {

Result<CredentialWrapV3, CoreError> build_credential_wrap_with(const V2KdfParams& params, const RootKey& root_key,
                                                               std::string_view vault_id, ByteSpan password,
                                                               Keyfile keyfile, RandomSource& random);

}  // namespace tolvane::core::detail
