// `system.info` and `system.lockAll`.
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/operation_catalogue.hpp"
#include "platform/operation_handlers.hpp"

namespace tolvane::platform {

// Needs neither a session nor the table lock. The operation names are read from kOperations on
// each call, so an entry added to that table is reported without a change here.
Result<JsonValue, ApiError> handle_system_info(EmptyPayload&, const ServiceContext&) {
  JsonArray operations;
  operations.reserve(kOperations.size());
  for (const OperationEntry& op : kOperations) operations.emplace_back(op.name);

  JsonArray read_formats;
  read_formats.reserve(3);
  // Yields 1, 2 and 3, which is what the reserve above makes room for.
  for (std::uint64_t format = 1; format <= 3; ++format) read_formats.emplace_back(format);

  JsonObject::Members members;
  members.reserve(5);
  members.emplace_back("deviceIdentityStorage", "session-only; explicit-windows-hello");
  members.emplace_back("operations", std::move(operations));
  members.emplace_back("protocolVersion", std::uint64_t{1});
  members.emplace_back("readFormats", std::move(read_formats));
  members.emplace_back("writeFormat", std::uint64_t{3});
  return JsonValue(JsonObject::from_members(std::move(members)));
}

// Dirty sessions are dropped as well, without the refusal that locking a single vault gives; the
// reply only counts them. With three sessions open and one dirty, lockedCount is 3 and
// discardedDirtyCount is 1.
Result<JsonValue, ApiError> handle_system_lock_all(EmptyPayload&, LockedCall& call) {
  SessionTableGuard& table = call.table;
  // Both counts are taken before anything is removed.
  const std::uint64_t locked = table.size();
  const std::uint64_t dirty = table.count_dirty_sessions();
  table.close_all();

  JsonObject::Members members;
  members.reserve(2);
  members.emplace_back("discardedDirtyCount", dirty);
  members.emplace_back("lockedCount", locked);
  return JsonValue(JsonObject::from_members(std::move(members)));
}

}  // namespace tolvane::platform
