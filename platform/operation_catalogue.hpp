#pragma once
// The 71 operations of the request protocol, in their canonical order (the
// order `system.info` lists them), with the properties the dispatcher frame
// and the save protocol depend on.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/operation_call.hpp"

namespace tolvane::platform {

// How an operation uses the session table.
enum class TableLock : std::uint8_t {
  None,     // never touches the table
  Open,     // runs unlocked; takes the lock only to enter a new session
  Session,  // holds the lock from the lookup of its session to its result
  Table,    // holds the lock over the whole table (no session handle)
};

// What the result hands out for the save protocol.
enum class SaveReply : std::uint8_t {
  None,
  VaultAndToken,         // `encryptedVault` with a fresh `saveToken`
  VaultTokenIfMigrated,  // `encryptedVault`; a `saveToken` only when a legacy file was migrated
  VaultWithoutToken,     // `encryptedVault` with `saveToken` null
};

// One row per operation. A null handler is a service not built yet: the
// operation answers unsupported_operation at the point its service would run.
struct OperationInfo {
  std::string_view name;
  TableLock lock;
  SaveReply save;
  OperationHandler handler = nullptr;
  SessionFreeCheck check = nullptr;
};

inline constexpr std::size_t kOperationCount = 71;

// Canonical order.
extern const std::array<OperationInfo, kOperationCount> kOperations;

// Exact, case-sensitive byte match; nullptr for anything else.
const OperationInfo* find_operation(std::string_view name) noexcept;

// Position of an operation in kOperations.
inline std::size_t operation_index(const OperationInfo& op) noexcept {
  return static_cast<std::size_t>(&op - kOperations.data());
}

}  // namespace tolvane::platform
