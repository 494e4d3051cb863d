#pragma once
// Out-parameter reader of the format-3 file, for the recognition step, and
// the list conversion shared by every list-to-array of the vault records.

#include <span>

#include "core/vault_file/file_v3.hpp"
#include "support/json/json_tree.hpp"
#include "support/json/json_value.hpp"

namespace tolvane::core::vault_file_detail {

bool read_vault_file_v3_into(JsonNode node, VaultFileV3& out);

// One array element per list element, in list order, each by `convert`.
template <class T, class Convert>
JsonValue list_to_array(std::span<const T> list, Convert convert) {
  JsonArray array;
  array.reserve(list.size());
  for (const T& element : list) array.push_back(convert(element));
  return JsonValue(std::move(array));
}

}  // namespace tolvane::core::vault_file_detail
