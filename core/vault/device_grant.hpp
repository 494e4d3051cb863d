#pragma once
// The root key granted to one device: an ephemeral-static ECDH on P-256 with
// the device's encryption key, HKDF-SHA256 and AES-256-GCM, the grant's
// stored texts bound as associated data.

#include <string_view>

#include "core/devices/device_identity.hpp"
#include "core/vault/key_hierarchy.hpp"
#include "core/vault_file/header_v3.hpp"
#include "support/errors.hpp"
#include "support/random_source.hpp"
#include "support/result.hpp"

namespace tolvane::core {

// A new active grant for `device`; the caller adds it to its sorted list.
// Draws from `random` the ephemeral scalar, then the salt, then the nonce.
// InvalidInput "invalid device enrollment request" for a malformed
// descriptor (before any draw); RandomFailure for a failed draw; Crypto for a
// failed key step.
Result<DeviceGrantV3, CoreError> grant_root_key_to_device(const RootKey& root_key, std::string_view vault_id,
                                                          const DeviceDescriptor& device, RandomSource& random);

Result<crypto::Key32, CoreError> derive_device_grant_key(ByteSpan shared_secret, std::string_view vault_id,
                                                         std::string_view device_id, ByteSpan salt);

std::vector<std::uint8_t> new_device_grant_aad(std::string_view vault_id, const DeviceDescriptor& device,
                                               const DeviceRootGrantV3& root_grant);
std::vector<std::uint8_t> stored_device_grant_aad(std::string_view vault_id, const DeviceGrantV3& grant,
                                                  const DeviceRootGrantV3& root_grant);

// The first grant of `grants` (stored order) whose deviceId is `device_id`
// byte for byte, whatever its status; null when there is none.
const DeviceGrantV3* find_device_grant_by_id(std::span<const DeviceGrantV3> grants, std::string_view device_id);

// `identity`'s own grant when it can open the vault: the first grant with the
// identity's id, active, with a root grant and the identity's two public key
// texts; none otherwise. open_device_grant matches by this alone.
const DeviceGrantV3* find_active_device_grant(std::span<const DeviceGrantV3> grants, const DeviceIdentity& identity);

// The root key from `identity`'s own grant in `grants`. The identity and the
// grant are matched before any cryptography: no grant, a grant that is not
// active, other public key texts or no root grant are GenericUnlock, as is a
// ciphertext that does not authenticate; malformed stored values are
// CorruptVault.
Result<RootKey, CoreError> open_device_grant(std::string_view vault_id, std::span<const DeviceGrantV3> grants,
                                             const DeviceIdentity& identity);

}  // namespace tolvane::core
