#pragma once
// An earlier release kept an automatic device key per vault in a file under
// the user's local application data folder. It is never read or written now;
// unlocking a format-3 vault deletes it.

#include <optional>
#include <string>
#include <string_view>

#include "support/errors.hpp"
#include "support/result.hpp"

namespace tolvane::authenticators {

// `folder` joined with the 64 lower-case hexadecimal digits of the SHA-256
// of the vault id's text (its characters as they stand) and ".dpapi";
// nothing when the id is not strict base64url of 16 bytes.
std::optional<std::string> device_key_file_name(const std::string& folder, std::string_view vault_id);

// Deletes LOCALAPPDATA/Tolvane/device-identities/v1/<name>; a file that is
// already gone is success. InvalidInput "Could not remove the old automatic
// device key; check local file permissions" for a missing or relative
// LOCALAPPDATA, an id without a name, or a deletion the system refuses.
Status<CoreError> remove_old_device_key(std::string_view vault_id);

}  // namespace tolvane::authenticators
