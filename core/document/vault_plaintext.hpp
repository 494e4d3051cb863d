#pragma once
// The decrypted vault document: its seven top-level members, read from JSON
// text or from a parsed JsonValue (object or array form), and written back as
// compact JSON in declaration order.
//
// Items, folders and settings stay JsonValue trees here; their schema is the
// document validation's (validation.hpp).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "support/json/json_reader.hpp"
#include "support/json/json_value.hpp"
#include "support/result.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::core {

struct TolvaneVaultPlaintext {
  std::uint8_t version = 0;
  SecureString id;
  SecureString created_at;
  SecureString updated_at;
  JsonArray items;
  JsonArray folders;
  JsonValue settings = JsonObject{};

  // Zeroes every text of the document in place.
  void wipe() noexcept;
};

// 0 version, 1 id, 2 createdAt, 3 updatedAt, 4 items, 5 folders, 6 settings,
// 7 for every other name (bytewise, case-sensitive).
inline constexpr std::size_t kOtherPlaintextMember = 7;
std::size_t match_vault_plaintext_field(std::string_view name) noexcept;

// The whole of `text` as one document (object or array form). A member of
// another name is skipped however deep it nests; the document's own members
// are read within the 127-level budget. A failure leaves nothing behind.
Result<TolvaneVaultPlaintext, JsonReadError> parse_vault_plaintext(std::string_view text);

// From a parsed value; each consumes its argument.
Result<TolvaneVaultPlaintext, JsonReadError> read_vault_plaintext_object(JsonObject object);
Result<TolvaneVaultPlaintext, JsonReadError> read_vault_plaintext_array(JsonArray array);

// Appends the compact text: members in declaration order, the trees inside
// with sorted object members.
void write_vault_plaintext_json(const TolvaneVaultPlaintext& document, SecureString& out);

}  // namespace tolvane::core
