#include "core/vault_file/legacy_file.hpp"

#include <array>
#include <string_view>

#include "core/vault_file/header_v3_internal.hpp"
#include "core/vault_file/legacy_file_internal.hpp"
#include "core/vault_file/record_text_writer.hpp"
#include "core/vault_file/tree_record_reader.hpp"

namespace tolvane::core {

namespace vault_file_detail {

namespace {

constexpr std::array<std::string_view, 4> kV1KdfNames{"memoryKiB", "iterations", "parallelism", "saltBase64"};
constexpr std::array<std::string_view, 8> kV1HeaderNames{"magic",  "vaultVersion", "kdf",       "kdfParams",
                                                         "cipher", "ivBase64",     "createdAt", "updatedAt"};
constexpr std::array<std::string_view, 8> kV2HeaderNames{"fileFormatVersion", "kdfVersion", "vaultId", "salt_pw",
                                                         "hkdfSalt",          "kdfParams",  "cipher",  "nonce"};
constexpr std::array<std::string_view, 2> kLegacyFileNames{"header", "ciphertext"};

}  // namespace

bool read_v1_kdf_params_into(JsonNode node, V1KdfParams& out) {
  return read_record(node, kV1KdfNames, 0, out, [](V1KdfParams& r, std::size_t i, JsonNode v) {
    switch (i) {
      case 0: return read_unsigned(v, r.memory_kib);
      case 1: return read_unsigned(v, r.iterations);
      case 2: return read_unsigned(v, r.parallelism);
      default: return read_text(v, r.salt_base64);
    }
  });
}

bool read_vault_file_header_v1_into(JsonNode node, VaultFileHeaderV1& out) {
  return read_record(node, kV1HeaderNames, 0, out, [](VaultFileHeaderV1& r, std::size_t i, JsonNode v) {
    switch (i) {
      case 0: return read_text(v, r.magic);
      case 1: return read_unsigned(v, r.vault_version);
      case 2: return read_text(v, r.kdf);
      case 3: return read_v1_kdf_params_into(v, r.kdf_params);
      case 4: return read_text(v, r.cipher);
      case 5: return read_text(v, r.iv_base64);
      case 6: return read_text(v, r.created_at);
      default: return read_text(v, r.updated_at);
    }
  });
}

bool read_vault_file_header_v2_into(JsonNode node, VaultFileHeaderV2& out) {
  return read_record(node, kV2HeaderNames, 0, out, [](VaultFileHeaderV2& r, std::size_t i, JsonNode v) {
    switch (i) {
      case 0: return read_unsigned(v, r.file_format_version);
      case 1: return read_unsigned(v, r.kdf_version);
      case 2: return read_text(v, r.vault_id);
      case 3: return read_text(v, r.salt_pw);
      case 4: return read_text(v, r.hkdf_salt);
      case 5: return read_v2_kdf_params_into(v, r.kdf_params);
      case 6: return read_text(v, r.cipher);
      default: return read_text(v, r.nonce);
    }
  });
}

// Generation 2 first; each try fills its own local record, so a failed try
// leaves nothing in `out`.
bool read_legacy_vault_file_header_into(JsonNode node, LegacyVaultFileHeader& out) {
  if (VaultFileHeaderV2 v2; read_vault_file_header_v2_into(node, v2)) {
    out.emplace<VaultFileHeaderV2>(std::move(v2));
    return true;
  }
  if (VaultFileHeaderV1 v1; read_vault_file_header_v1_into(node, v1)) {
    out.emplace<VaultFileHeaderV1>(std::move(v1));
    return true;
  }
  return false;
}

bool read_legacy_vault_file_into(JsonNode node, LegacyVaultFile& out) {
  return read_record(node, kLegacyFileNames, 0, out, [](LegacyVaultFile& r, std::size_t i, JsonNode v) {
    return i == 0 ? read_legacy_vault_file_header_into(v, r.header) : read_text(v, r.ciphertext);
  });
}

}  // namespace vault_file_detail

using vault_file_detail::read_whole;

Result<V1KdfParams, CoreError> read_v1_kdf_params(JsonNode node) {
  return read_whole<V1KdfParams>(node, vault_file_detail::read_v1_kdf_params_into);
}
Result<VaultFileHeaderV1, CoreError> read_vault_file_header_v1(JsonNode node) {
  return read_whole<VaultFileHeaderV1>(node, vault_file_detail::read_vault_file_header_v1_into);
}
Result<VaultFileHeaderV2, CoreError> read_vault_file_header_v2(JsonNode node) {
  return read_whole<VaultFileHeaderV2>(node, vault_file_detail::read_vault_file_header_v2_into);
}
Result<LegacyVaultFileHeader, CoreError> read_legacy_vault_file_header(JsonNode node) {
  return read_whole<LegacyVaultFileHeader>(node, vault_file_detail::read_legacy_vault_file_header_into);
}
Result<LegacyVaultFile, CoreError> read_legacy_vault_file(JsonNode node) {
  return read_whole<LegacyVaultFile>(node, vault_file_detail::read_legacy_vault_file_into);
}

void write_v1_header_json(const VaultFileHeaderV1& header, SecureString& out) {
  vault_file_detail::RecordTextWriter w(out);
  w.text("magic", header.magic.view());
  w.unsigned_integer("vaultVersion", header.vault_version);
  w.text("kdf", header.kdf.view());
  {
    vault_file_detail::RecordTextWriter params(w.member("kdfParams"));
    params.unsigned_integer("memoryKiB", header.kdf_params.memory_kib);
    params.unsigned_integer("iterations", header.kdf_params.iterations);
    params.unsigned_integer("parallelism", header.kdf_params.parallelism);
    params.text("saltBase64", header.kdf_params.salt_base64.view());
    params.close();
  }
  w.text("cipher", header.cipher.view());
  w.text("ivBase64", header.iv_base64.view());
  w.text("createdAt", header.created_at.view());
  w.text("updatedAt", header.updated_at.view());
  w.close();
}

}  // namespace tolvane::core
