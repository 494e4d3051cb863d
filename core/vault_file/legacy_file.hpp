#pragma once
// Legacy vault files (generations 1 and 2): a header and one ciphertext that
// holds the whole encrypted document. They are read, never written; only the
// generation-1 header is written back, as the associated data of its
// ciphertext.

#include <cstdint>
#include <variant>

#include "core/vault_file/header_v3.hpp"
#include "support/errors.hpp"
#include "support/json/json_tree.hpp"
#include "support/result.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::core {

struct V1KdfParams {
  std::uint32_t memory_kib = 0;
  std::uint32_t iterations = 0;
  std::uint32_t parallelism = 0;
  SecureString salt_base64;
  friend bool operator==(const V1KdfParams&, const V1KdfParams&) = default;
};

struct VaultFileHeaderV1 {
  SecureString magic;
  std::uint8_t vault_version = 0;
  SecureString kdf;
  V1KdfParams kdf_params;
  SecureString cipher;
  SecureString iv_base64;
  SecureString created_at;
  SecureString updated_at;
  friend bool operator==(const VaultFileHeaderV1&, const VaultFileHeaderV1&) = default;
};

struct VaultFileHeaderV2 {
  std::uint8_t file_format_version = 0;
  std::uint8_t kdf_version = 0;
  SecureString vault_id;
  SecureString salt_pw;  // stored under the name "salt_pw"
  SecureString hkdf_salt;
  V2KdfParams kdf_params;
  SecureString cipher;
  SecureString nonce;
  friend bool operator==(const VaultFileHeaderV2&, const VaultFileHeaderV2&) = default;
};

// Generation 2 is tried first, so a header that fits both is generation 2.
using LegacyVaultFileHeader = std::variant<VaultFileHeaderV2, VaultFileHeaderV1>;

struct LegacyVaultFile {
  LegacyVaultFileHeader header;
  SecureString ciphertext;
  friend bool operator==(const LegacyVaultFile&, const LegacyVaultFile&) = default;
};

// Readers: a failure is always the Json kind and keeps nothing of the record.
Result<V1KdfParams, CoreError> read_v1_kdf_params(JsonNode node);
Result<VaultFileHeaderV1, CoreError> read_vault_file_header_v1(JsonNode node);
Result<VaultFileHeaderV2, CoreError> read_vault_file_header_v2(JsonNode node);
Result<LegacyVaultFileHeader, CoreError> read_legacy_vault_file_header(JsonNode node);
Result<LegacyVaultFile, CoreError> read_legacy_vault_file(JsonNode node);

// Appends the generation-1 associated data: the header's eight members in
// declaration order, compact, built from the parsed values only, so member
// order, escaping, extra members or the array form of the stored header do
// not change it.
void write_v1_header_json(const VaultFileHeaderV1& header, SecureString& out);

}  // namespace tolvane::core
