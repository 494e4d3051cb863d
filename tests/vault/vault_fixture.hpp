#pragma once
// A small format-3 vault for the tests: a vault id, a root key, this device's
// identity and a header whose registry grants it; and what the vault tests
// share: cheap key derivations, the test password and clock reading, small
// documents and their texts.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/devices/device_identity.hpp"
#include "core/document/vault_plaintext.hpp"
#include "core/vault/key_hierarchy.hpp"
#include "core/vault_file/file_v3.hpp"
#include "core/vault_file/record_body.hpp"
#include "core/vault_file/vault_file.hpp"
#include "support/codec.hpp"
#include "support/json/json_reader.hpp"
#include "tests/support/no_reopening_bound.hpp"

namespace tolvane::core::test {

// The least key derivation the structure check accepts, so that making a vault
// stays quick.
inline constexpr V2KdfParams kCheapest{3, 65'536, 1, 19};
// The cheapest parameters Argon2 takes; new wraps always use the fixed ones.
inline constexpr V2KdfParams kCheap{1, 16, 1, 19};
inline constexpr std::string_view kPassword = "pw";
inline constexpr std::string_view kNow = "2025-05-06T07:08:09+00:00";
inline constexpr std::size_t kMiB = 1'048'576;

inline DeviceIdentity new_identity(std::string_view created_at = "2024-01-02T03:04:05Z") {
  auto identity = generate_device_identity(created_at, system_random_source());
  if (!identity) throw std::runtime_error("cannot make a device identity");
  return std::move(*identity);
}

inline DeviceGrantV3 grant_for(const DeviceIdentity& device, std::string_view status = "active") {
  DeviceGrantV3 grant;
  grant.device_id = device.device_id.clone();
  grant.status = SecureString(status);
  grant.created_at = device.created_at.clone();
  grant.encryption_public_key = device.encryption_public_key.clone();
  grant.signing_public_key = device.signing_public_key.clone();
  return grant;
}

inline JsonValue json(std::string_view text) {
  auto value = parse_json_value(text);
  if (!value) throw std::runtime_error("bad test JSON: " + std::string(text));
  return std::move(*value);
}

inline RecordPayloadV3 payload(std::string_view type, std::string_view id, std::string_view data_json) {
  return {3, SecureString(type), SecureString(id), false, std::nullopt, json(data_json)};
}

// A file's text as the library hands it out.
inline SecureString file_text(const VaultFileV3& file) {
  SecureString out;
  write_vault_file_v3_json(file, out);
  return out;
}

// A file read back from its own text.
inline VaultFileV3 reread(const VaultFileV3& file) {
  return std::get<VaultFileV3>(parse_vault_file(file_text(file).view()).value());
}

// A document holding `items_json`.
inline TolvaneVaultPlaintext document_with_items(std::string_view items_json = "[]",
                                                 std::string_view updated_at = "2024-01-02T00:00:00Z") {
  const std::string text = std::string(R"({"version":1,"id":"d","createdAt":"2024-01-01T00:00:00Z","updatedAt":")") +
                           std::string(updated_at) + R"(","items":)" + std::string(items_json) +
                           R"(,"folders":[],"settings":{}})";
  return parse_vault_plaintext(text).value();
}

// A document's text as the library writes it.
inline SecureString document_text(const TolvaneVaultPlaintext& d) {
  SecureString out;
  write_vault_plaintext_json(d, out);
  return out;
}

inline RecordRevisionV3 clone_revision(const RecordRevisionV3& r) {
  return {r.record_id.clone(),  r.revision_id.clone(),
          r.device_id.clone(),  r.parent_revision_id ? std::optional(r.parent_revision_id->clone()) : std::nullopt,
          r.timestamp.clone(),  r.nonce.clone(),
          r.ciphertext.clone(), r.signature.clone()};
}

struct TestVault {
  SecureString vault_id = SecureString(std::string_view("AAECAwQFBgcICQoLDA0ODw"));  // bytes 00..0f
  RootKey root_key;
  DeviceIdentity device = new_identity();
  VaultFileHeaderV3 header;  // declared after `device`, which it grants

  TestVault() : header(new_header()) {
    for (std::size_t i = 0; i < root_key.size(); ++i) root_key[i] = static_cast<std::uint8_t>(0xA0 + i);
  }

  // A header whose registry grants `device`.
  VaultFileHeaderV3 new_header() const {
    VaultFileHeaderV3 h;
    h.file_format_version = 3;
    h.schema_version = 3;
    h.vault_id = vault_id.clone();
    h.created_at = SecureString(std::string_view("2024-01-01T00:00:00Z"));
    h.updated_at = SecureString(std::string_view("2024-01-02T00:00:00Z"));
    h.cipher_suite = SecureString(std::string_view("P3-P256-HKDF-SHA256-AES256GCM"));
    h.devices.push_back(grant_for(device));
    return h;
  }
};

}  // namespace tolvane::core::test
