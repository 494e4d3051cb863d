/*
 * Finds the one file that holds a vault's old key and deletes it: the path comes from an
 * environment variable and a name hashed from the vault id, and every failing step ends in the
 * same error.
 */
#include "authenticators/old_device_key.hpp"

#include "support/codec.hpp"
#include "support/crypto/hash.hpp"
#include "support/os/os.hpp"

namespace tolvane::authenticators {
namespace {

constexpr std::string_view kRemovalFailed =
    "Could not remove the old automatic device key; check local file permissions";

}  // namespace

std::optional<std::string> device_key_file_name(const std::string& folder, std::string_view vault_id) {
  const auto decoded = base64url_decoded_size(vault_id);
  if (!decoded || *decoded != 16) return std::nullopt;
  const auto digest = crypto::sha256(as_bytes(vault_id));
  return os::join_path(folder, hex_encode(digest) + ".dpapi");
}

Status<CoreError> remove_old_device_key(std::string_view vault_id) {
  const std::optional<std::string> base = os::environment_variable("LOCALAPPDATA");
  // A relative base would be resolved against the process's current directory, so the deletion
  // could reach an unrelated folder.
  if (!base || !os::is_absolute_path(*base)) return fail(CoreError::invalid_input(kRemovalFailed));
  const std::string folder = os::join_path(os::join_path(os::join_path(*base, "Tolvane"), "device-identities"), "v1");
  const std::optional<std::string> file = device_key_file_name(folder, vault_id);
  if (!file || !os::delete_file(*file)) return fail(CoreError::invalid_input(kRemovalFailed));
  return ok_value;
}

}  // namespace tolvane::authenticators
