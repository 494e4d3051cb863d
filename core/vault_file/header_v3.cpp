/*
 * Reads and writes the format-3 header records by pairing each struct with its member table and
 * leaving the walk over the members to shared helpers. Each record has two readers over one table:
 * an `_into` form that fills a record the caller owns and returns a bool, and a form returning
 * `Result` that passes the `_into` function to `read_whole`. Text output and value conversion use
 * the same tables, so a table change reaches every direction at once.
 */
#include "core/vault_file/header_v3.hpp"

#include <array>
#include <string_view>

#include "core/vault_file/header_v3_internal.hpp"
#include "core/vault_file/record_description.hpp"

namespace tolvane::core {

namespace vault_file_detail {

bool read_v2_kdf_params_into(JsonNode node, V2KdfParams& out) { return read_described(node, kKdfParams, out); }
bool read_credential_wrap_v3_into(JsonNode node, CredentialWrapV3& out) {
  return read_described(node, kCredentialWrap, out);
}
bool read_device_root_grant_v3_into(JsonNode node, DeviceRootGrantV3& out) {
  return read_described(node, kRootGrant, out);
}
bool read_device_grant_v3_into(JsonNode node, DeviceGrantV3& out) { return read_described(node, kGrant, out); }
// Nested records do not pass through the readers above: `kHeader` names the tables of the
// credential wrap and the grants itself, so a check added to one of those functions would not run
// for a whole header.
bool read_vault_file_header_v3_into(JsonNode node, VaultFileHeaderV3& out) {
  return read_described(node, kHeader, out);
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

using vault_file_detail::described_to_value;
using vault_file_detail::write_described_text;

void write_device_root_grant_v3_json(const DeviceRootGrantV3& grant, SecureString& out) {
  write_described_text(grant, vault_file_detail::kRootGrant, out);
}
void write_device_grant_v3_json(const DeviceGrantV3& grant, SecureString& out) {
  write_described_text(grant, vault_file_detail::kGrant, out);
}
void write_vault_file_header_v3_json(const VaultFileHeaderV3& header, SecureString& out) {
  write_described_text(header, vault_file_detail::kHeader, out);
}

// Shares its table with the text writer, so a grant with neither `revokedAt` nor `rootKeyGrant`
// has five of its seven members in both forms.
JsonValue device_grant_to_value(const DeviceGrantV3& grant) {
  return described_to_value(grant, vault_file_detail::kGrant);
}

}  // namespace tolvane::core
