#pragma once
// The 71 operations of the request protocol, in their canonical order (the
// order `system.info` lists them). Each is one typed row (operation_row.hpp)
// in operation_rows.hpp; this is the name-indexed view of those rows that
// the dispatcher and `system.info` read.

#include <array>
#include <cstddef>
#include <string_view>

#include "platform/operation_row.hpp"
#include "platform/payloads/payload_records.hpp"
#include "support/errors.hpp"
#include "support/json/json_value.hpp"
#include "support/result.hpp"
#include "support/service_context.hpp"

namespace tolvane::platform {

struct OperationEntry {
  std::string_view name;
  LockKind lock;
  SaveReply save;
  // Whether a session-free check runs before the table is touched.
  bool has_check;
  // Decodes the payload into the row's record, runs its check and its adapter
  // in the frame of its lock kind.
  Result<JsonValue, ApiError> (*run)(JsonValue&& payload, const ServiceContext& context);
};

inline constexpr std::size_t kOperationCount = 71;

// Canonical order.
extern const std::array<OperationEntry, kOperationCount> kOperations;

// Exact, case-sensitive byte match; nullptr for anything else.
const OperationEntry* find_operation(std::string_view name) noexcept;

}  // namespace tolvane::platform
