#pragma once
// Records of a format-3 file: each entity of the document (metadata,
// settings, an item, a folder) is stored as a revision encrypted under a key
// of its own (AES-256-GCM) and signed by the device that wrote it (ECDSA
// P-256 over SHA-256, r||s). A record's identifier is an HMAC of its entity
// type and id under a key derived from the root key, so it is stable across
// saves and reveals nothing.

#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "core/devices/device_identity.hpp"
#include "core/vault/key_hierarchy.hpp"
#include "core/vault_file/file_v3.hpp"
#include "core/vault_file/record_body.hpp"
#include "support/crypto/hash.hpp"
#include "support/crypto/p256.hpp"
#include "support/random_source.hpp"

namespace tolvane::core {

inline constexpr std::uint8_t kRecordSchemaVersion = 3;

// The canonical bytes of a payload: compact JSON with the members (and every
// object inside) in ascending byte order of their names.
SecureString encode_record_payload(const RecordPayloadV3& payload);

// The associated data of a revision: vault id, recordId, revisionId,
// deviceId, parentRevisionId (empty when absent), timestamp, nonce, each as
// the text stands.
std::vector<std::uint8_t> record_revision_aad(std::string_view vault_id, const RecordRevisionV3& revision);
// The signed message: the associated data, the decoded ciphertext's length
// (32 bits, big-endian), the decoded ciphertext. CorruptVault when the
// ciphertext is not strict base64url.
Result<std::vector<std::uint8_t>, CoreError> build_record_signing_message(std::string_view vault_id,
                                                                          const RecordRevisionV3& revision);

// The record-id key of one vault, derived once and used for many entities.
class RecordIdKey {
 public:
  static Result<RecordIdKey, CoreError> derive(const RootKey& root_key, std::string_view vault_id);
  Result<SecureString, CoreError> record_id(std::string_view entity_type, std::string_view entity_id);

 private:
  explicit RecordIdKey(crypto::HmacSha256Key key) : key_(std::move(key)) {}
  crypto::HmacSha256Key key_;
};

Result<SecureString, CoreError> compute_record_id(const RootKey& root_key, std::string_view vault_id,
                                                  std::string_view entity_type, std::string_view entity_id);

// Draws the nonce, then the revision id, from `random` (RandomFailure when a
// draw fails); encrypts the payload under the record key and signs with the
// signer's prepared key.
Result<RecordRevisionV3, CoreError> seal_record_revision(const RootKey& root_key, std::string_view vault_id,
                                                         const DeviceIdentity& signer, std::string_view record_id,
                                                         std::optional<SecureString> parent_revision_id,
                                                         std::string_view timestamp, const RecordPayloadV3& payload,
                                                         RandomSource& random);

// Opens revisions of one file, deriving the record-id key and parsing each
// signer's public key once. Reads `header` and `root_key` by reference: both
// must outlive the opener.
class RecordOpener {
 public:
  RecordOpener(const RootKey& root_key, const VaultFileHeaderV3& header) : root_key_(root_key), header_(header) {}
  // CorruptVault for an unknown signer, a bad key, signature, nonce or
  // ciphertext, a payload that breaks the rules or names another record;
  // Json for a plaintext that is not a payload.
  Result<RecordPayloadV3, CoreError> open(const RecordRevisionV3& revision);

 private:
  Result<crypto::P256VerifyKey*, CoreError> verify_key_of(std::string_view device_id);

  const RootKey& root_key_;
  const VaultFileHeaderV3& header_;
  std::optional<RecordIdKey> record_ids_;
  std::map<std::string, crypto::P256VerifyKey, std::less<>> verify_keys_;
};

Result<RecordPayloadV3, CoreError> open_record_revision(const RootKey& root_key, const VaultFileHeaderV3& header,
                                                        const RecordRevisionV3& revision);

}  // namespace tolvane::core
