#pragma once
// What the dispatcher hands an operation's handler, and the shape of a
// handler. A handler is one small function: it reads its decoded payload
// record, asks its service, applies the change to the session and builds the
// result; the frame around it (name match, decoding, session-free check, lock,
// session lookup, lock release) is the dispatcher's.

#include <optional>
#include <string_view>

#include "platform/internal_fault.hpp"
#include "platform/payloads/payload_records.hpp"
#include "platform/session_table.hpp"
#include "platform/vault_session.hpp"
#include "support/errors.hpp"
#include "support/json/json_value.hpp"
#include "support/result.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::platform {

struct OperationInfo;

struct OperationCall {
  const OperationInfo& operation;
  PayloadRecord& payload;
  // Operations that lock the table: the locked table.
  SessionTableGuard* table = nullptr;
  // Operations bound to one session: that session and the handle it was found by.
  VaultSession* session = nullptr;
  std::string_view session_handle;
  // Operations that hold the lock and hand out a save token: a token drawn
  // before the lock was taken.
  std::optional<SecureString> fresh_save_token;
};

using OperationHandler = Result<JsonValue, ApiError> (*)(OperationCall& call);

// The decoded record of the operation a handler or check is registered for.
// The catalogue pairs them, so another record is a broken invariant.
template <class Record, class Payload>
auto& record_of(Payload& payload) {
  auto* record = std::get_if<Record>(&payload);
  if (record == nullptr) raise_internal_fault("an operation received another operation's record");
  return *record;
}

// Checks that need no session; they run before any lock.
using SessionFreeCheck = Status<ApiError> (*)(const PayloadRecord& payload);

}  // namespace tolvane::platform
