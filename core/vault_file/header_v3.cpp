#include "core/vault_file/header_v3.hpp"

#include <array>
#include <string_view>

#include "core/vault_file/header_v3_internal.hpp"
#include "core/vault_file/record_text_writer.hpp"
#include "core/vault_file/tree_record_reader.hpp"

namespace tolvane::core {

namespace vault_file_detail {

namespace {

constexpr std::array<std::string_view, 4> kKdfParamsNames{"timeCost", "memoryKiB", "parallelism", "argon2Version"};
constexpr std::array<std::string_view, 9> kCredentialWrapNames{"kdf",      "kdfParams", "saltPw", "keyfileHash", "hkdf",
                                                               "hkdfSalt", "cipher",    "nonce",  "ciphertext"};
constexpr std::array<std::string_view, 6> kRootGrantNames{"kdf",   "ephemeralPublicKey", "hkdfSalt", "cipher",
                                                          "nonce", "ciphertext"};
constexpr std::array<std::string_view, 7> kGrantNames{
    "deviceId", "status", "createdAt", "revokedAt", "encryptionPublicKey", "signingPublicKey", "rootKeyGrant"};
constexpr std::uint32_t kGrantOptional = (1U << 3) | (1U << 6);
constexpr std::array<std::string_view, 8> kHeaderNames{"fileFormatVersion", "schemaVersion", "vaultId",
                                                       "createdAt",         "updatedAt",     "cipherSuite",
                                                       "credentialWrap",    "devices"};

}  // namespace

bool read_v2_kdf_params_into(JsonNode node, V2KdfParams& out) {
  return read_record(node, kKdfParamsNames, 0, out, [](V2KdfParams& r, std::size_t i, JsonNode v) {
    switch (i) {
      case 0: return read_unsigned(v, r.time_cost);
      case 1: return read_unsigned(v, r.memory_kib);
      case 2: return read_unsigned(v, r.parallelism);
      default: return read_unsigned(v, r.argon2_version);
    }
  });
}

bool read_credential_wrap_v3_into(JsonNode node, CredentialWrapV3& out) {
  return read_record(node, kCredentialWrapNames, 0, out, [](CredentialWrapV3& r, std::size_t i, JsonNode v) {
    switch (i) {
      case 0: return read_text(v, r.kdf);
      case 1: return read_v2_kdf_params_into(v, r.kdf_params);
      case 2: return read_text(v, r.salt_pw);
      case 3: return read_text(v, r.keyfile_hash);
      case 4: return read_text(v, r.hkdf);
      case 5: return read_text(v, r.hkdf_salt);
      case 6: return read_text(v, r.cipher);
      case 7: return read_text(v, r.nonce);
      default: return read_text(v, r.ciphertext);
    }
  });
}

bool read_device_root_grant_v3_into(JsonNode node, DeviceRootGrantV3& out) {
  return read_record(node, kRootGrantNames, 0, out, [](DeviceRootGrantV3& r, std::size_t i, JsonNode v) {
    switch (i) {
      case 0: return read_text(v, r.kdf);
      case 1: return read_text(v, r.ephemeral_public_key);
      case 2: return read_text(v, r.hkdf_salt);
      case 3: return read_text(v, r.cipher);
      case 4: return read_text(v, r.nonce);
      default: return read_text(v, r.ciphertext);
    }
  });
}

bool read_device_grant_v3_into(JsonNode node, DeviceGrantV3& out) {
  return read_record(node, kGrantNames, kGrantOptional, out, [](DeviceGrantV3& r, std::size_t i, JsonNode v) {
    switch (i) {
      case 0: return read_text(v, r.device_id);
      case 1: return read_text(v, r.status);
      case 2: return read_text(v, r.created_at);
      case 3: return read_optional_text(v, r.revoked_at);
      case 4: return read_text(v, r.encryption_public_key);
      case 5: return read_text(v, r.signing_public_key);
      default:
        if (v.is_null()) {
          r.root_key_grant.reset();
          return true;
        }
        return read_device_root_grant_v3_into(v, r.root_key_grant.emplace());
    }
  });
}

bool read_vault_file_header_v3_into(JsonNode node, VaultFileHeaderV3& out) {
  return read_record(node, kHeaderNames, 0, out, [](VaultFileHeaderV3& r, std::size_t i, JsonNode v) {
    switch (i) {
      case 0: return read_unsigned(v, r.file_format_version);
      case 1: return read_unsigned(v, r.schema_version);
      case 2: return read_text(v, r.vault_id);
      case 3: return read_text(v, r.created_at);
      case 4: return read_text(v, r.updated_at);
      case 5: return read_text(v, r.cipher_suite);
      case 6: return read_credential_wrap_v3_into(v, r.credential_wrap);
      default: return read_list(v, r.devices, read_device_grant_v3_into);
    }
  });
}

}  // namespace vault_file_detail

using vault_file_detail::read_whole;

Result<V2KdfParams, CoreError> read_v2_kdf_params(JsonNode node) {
  return read_whole<V2KdfParams>(node, vault_file_detail::read_v2_kdf_params_into);
}
Result<CredentialWrapV3, CoreError> read_credential_wrap_v3(JsonNode node) {
  return read_whole<CredentialWrapV3>(node, vault_file_detail::read_credential_wrap_v3_into);
}
Result<DeviceRootGrantV3, CoreError> read_device_root_grant_v3(JsonNode node) {
  return read_whole<DeviceRootGrantV3>(node, vault_file_detail::read_device_root_grant_v3_into);
}
Result<DeviceGrantV3, CoreError> read_device_grant_v3(JsonNode node) {
  return read_whole<DeviceGrantV3>(node, vault_file_detail::read_device_grant_v3_into);
}
Result<VaultFileHeaderV3, CoreError> read_vault_file_header_v3(JsonNode node) {
  return read_whole<VaultFileHeaderV3>(node, vault_file_detail::read_vault_file_header_v3_into);
}

void write_v2_kdf_params_json(const V2KdfParams& params, SecureString& out) {
  vault_file_detail::RecordTextWriter w(out);
  w.unsigned_integer("timeCost", params.time_cost);
  w.unsigned_integer("memoryKiB", params.memory_kib);
  w.unsigned_integer("parallelism", params.parallelism);
  w.unsigned_integer("argon2Version", params.argon2_version);
  w.close();
}

void write_credential_wrap_v3_json(const CredentialWrapV3& wrap, SecureString& out) {
  vault_file_detail::RecordTextWriter w(out);
  w.text("kdf", wrap.kdf);
  write_v2_kdf_params_json(wrap.kdf_params, w.member("kdfParams"));
  w.text("saltPw", wrap.salt_pw);
  w.text("keyfileHash", wrap.keyfile_hash);
  w.text("hkdf", wrap.hkdf);
  w.text("hkdfSalt", wrap.hkdf_salt);
  w.text("cipher", wrap.cipher);
  w.text("nonce", wrap.nonce);
  w.text("ciphertext", wrap.ciphertext);
  w.close();
}

void write_device_root_grant_v3_json(const DeviceRootGrantV3& grant, SecureString& out) {
  vault_file_detail::RecordTextWriter w(out);
  w.text("kdf", grant.kdf);
  w.text("ephemeralPublicKey", grant.ephemeral_public_key);
  w.text("hkdfSalt", grant.hkdf_salt);
  w.text("cipher", grant.cipher);
  w.text("nonce", grant.nonce);
  w.text("ciphertext", grant.ciphertext);
  w.close();
}

void write_device_grant_v3_json(const DeviceGrantV3& grant, SecureString& out) {
  vault_file_detail::RecordTextWriter w(out);
  w.text("deviceId", grant.device_id);
  w.text("status", grant.status);
  w.text("createdAt", grant.created_at);
  if (grant.revoked_at) w.text("revokedAt", *grant.revoked_at);
  w.text("encryptionPublicKey", grant.encryption_public_key);
  w.text("signingPublicKey", grant.signing_public_key);
  if (grant.root_key_grant) write_device_root_grant_v3_json(*grant.root_key_grant, w.member("rootKeyGrant"));
  w.close();
}

void write_vault_file_header_v3_json(const VaultFileHeaderV3& header, SecureString& out) {
  vault_file_detail::RecordTextWriter w(out);
  w.unsigned_integer("fileFormatVersion", header.file_format_version);
  w.unsigned_integer("schemaVersion", header.schema_version);
  w.text("vaultId", header.vault_id);
  w.text("createdAt", header.created_at);
  w.text("updatedAt", header.updated_at);
  w.text("cipherSuite", header.cipher_suite);
  write_credential_wrap_v3_json(header.credential_wrap, w.member("credentialWrap"));
  vault_file_detail::write_list(header.devices, w.member("devices"), write_device_grant_v3_json);
  w.close();
}

JsonValue device_root_grant_to_value(const DeviceRootGrantV3& grant) {
  JsonObject object;
  object.set("kdf", JsonValue(grant.kdf));
  object.set("ephemeralPublicKey", JsonValue(grant.ephemeral_public_key));
  object.set("hkdfSalt", JsonValue(grant.hkdf_salt));
  object.set("cipher", JsonValue(grant.cipher));
  object.set("nonce", JsonValue(grant.nonce));
  object.set("ciphertext", JsonValue(grant.ciphertext));
  return JsonValue(std::move(object));
}

JsonValue device_grant_to_value(const DeviceGrantV3& grant) {
  JsonObject object;
  object.set("deviceId", JsonValue(grant.device_id));
  object.set("status", JsonValue(grant.status));
  object.set("createdAt", JsonValue(grant.created_at));
  if (grant.revoked_at) object.set("revokedAt", JsonValue(*grant.revoked_at));
  object.set("encryptionPublicKey", JsonValue(grant.encryption_public_key));
  object.set("signingPublicKey", JsonValue(grant.signing_public_key));
  if (grant.root_key_grant) object.set("rootKeyGrant", device_root_grant_to_value(*grant.root_key_grant));
  return JsonValue(std::move(object));
}

}  // namespace tolvane::core
