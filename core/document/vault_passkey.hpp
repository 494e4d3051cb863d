#pragma once
// The stored passkey record: one element of an item's `passkeys` array.
//
// Read from a JsonValue in the object form (all fourteen members, no other
// name) or the array form (the fourteen values in declaration order); stored
// as a JsonObject of all fourteen members. The soundness of the values is
// checked by check_stored_passkey (core/document/passkey_checks.hpp).

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "support/json/json_value.hpp"
#include "support/result.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::core {

struct VaultPasskeyRef;

struct VaultPasskey {
  SecureString id;
  SecureString credential_id;  // unpadded base64url
  SecureString rp_id;
  SecureString username;
  SecureString user_display_name;
  SecureString user_handle;  // unpadded base64url
  SecureString key;          // unpadded base64url of the PKCS#8 private key
  std::int64_t algorithm = 0;
  SecureString created_at;
  SecureString updated_at;
  SecureString state;
  bool backup_eligible = false;
  bool backup_state = false;
  std::uint32_t sign_count = 0;

  // The explicit copy (the texts copy only through clone()).
  VaultPasskey clone() const {
    return {id.clone(),          credential_id.clone(), rp_id.clone(), username.clone(),   user_display_name.clone(),
            user_handle.clone(), key.clone(),           algorithm,     created_at.clone(), updated_at.clone(),
            state.clone(),       backup_eligible,       backup_state,  sign_count};
  }

  friend bool operator==(const VaultPasskey&, const VaultPasskey&) = default;

  // The record read in place (every reader and check takes this form).
  operator VaultPasskeyRef() const noexcept;  // NOLINT(google-explicit-constructor)
};

// A stored passkey read in place: its texts are views into the document (or
// the VaultPasskey) it was read from, which must outlive it. Nothing is
// copied, the private key text included.
struct VaultPasskeyRef {
  std::string_view id;
  std::string_view credential_id;
  std::string_view rp_id;
  std::string_view username;
  std::string_view user_display_name;
  std::string_view user_handle;
  std::string_view key;
  std::int64_t algorithm = 0;
  std::string_view created_at;
  std::string_view updated_at;
  std::string_view state;
  bool backup_eligible = false;
  bool backup_state = false;
  std::uint32_t sign_count = 0;

  // The owned record, for an edit that writes the passkey back.
  VaultPasskey owned() const;
};

inline constexpr std::size_t kVaultPasskeyMemberCount = 14;

// The index (0 to 13, declaration order) of the member called `name`, or an
// error naming the fourteen members. Bytewise and case-sensitive.
Result<std::size_t, std::string_view> match_vault_passkey_field(std::string_view name) noexcept;

// Reading never keeps a partial record: a refusal drops (and wipes) what was
// read. The refusal carries no detail; callers report it their own way.
struct PasskeyReadError {};

Result<VaultPasskey, PasskeyReadError> read_vault_passkey(JsonValue value);
Result<VaultPasskey, PasskeyReadError> read_vault_passkey_object(JsonObject object);
Result<VaultPasskey, PasskeyReadError> read_vault_passkey_array(JsonArray array);
// A whole `passkeys` array; the first element that fails fails the list.
Result<std::vector<VaultPasskey>, PasskeyReadError> read_vault_passkeys(JsonValue value);

// The same rules, reading in place without consuming `value`.
Result<VaultPasskeyRef, PasskeyReadError> read_vault_passkey_ref(const JsonValue& value);
Result<std::vector<VaultPasskeyRef>, PasskeyReadError> read_vault_passkey_refs(const JsonValue& value);

// The stored form: all fourteen members.
JsonObject write_vault_passkey(const VaultPasskeyRef& passkey);

}  // namespace tolvane::core
