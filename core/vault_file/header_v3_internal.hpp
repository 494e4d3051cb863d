#pragma once
// Out-parameter readers of the format-3 header records, shared by the file
// and legacy readers so nested records are read in place, without copies.

#include "core/vault_file/header_v3.hpp"
#include "support/json/json_tree.hpp"

namespace tolvane::core::vault_file_detail {

bool read_v2_kdf_params_into(JsonNode node, V2KdfParams& out);
bool read_credential_wrap_v3_into(JsonNode node, CredentialWrapV3& out);
bool read_device_root_grant_v3_into(JsonNode node, DeviceRootGrantV3& out);
bool read_device_grant_v3_into(JsonNode node, DeviceGrantV3& out);
bool read_vault_file_header_v3_into(JsonNode node, VaultFileHeaderV3& out);

}  // namespace tolvane::core::vault_file_detail
