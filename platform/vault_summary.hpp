#pragma once
// What a session looks like from outside: the `summary` of every operation
// that changes a session, and the whole result of `vault.summary`.

#include <cstdint>
#include <optional>

#include "platform/vault_session.hpp"
#include "support/json/json_value.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::platform {

struct VaultSummary {
  SecureString vault_id;
  SecureString plaintext_id;
  SecureString created_at;
  SecureString updated_at;
  std::uint64_t item_count = 0;
  std::uint64_t folder_count = 0;
  std::optional<std::uint8_t> migrated_from_format;
  bool dirty = true;
  std::uint64_t revision = 0;
};

VaultSummary build_vault_summary(const VaultSession& session);

// The summary as a JSON object; `deviceIdentityPersistence` is always
// "session-only" and `migratedFromFormat` null when the session did not migrate.
JsonValue write_vault_summary(const VaultSummary& summary);

// The session's summary as a JSON object: what every reply carries.
JsonValue vault_summary_of(const VaultSession& session);

}  // namespace tolvane::platform
