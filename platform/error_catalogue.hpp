#pragma once
// The mapping of the vault cryptography's errors onto the shared catalogue.

#include "support/api_errors.hpp"

namespace tolvane::platform {

// The fixed error a failure of the vault cryptography reaches the host as. The
// detail text some variants carry is dropped here (and wiped with the value).
ApiError map_vault_error(CoreError&& error) noexcept;

}  // namespace tolvane::platform
