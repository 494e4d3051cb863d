#include "platform/dispatcher.hpp"

#include <utility>

#include "platform/error_catalogue.hpp"
#include "platform/opaque_token.hpp"
#include "platform/operation_catalogue.hpp"
#include "platform/payloads/payload_decoder.hpp"
#include "platform/session_table.hpp"
#include "platform/test_seams.hpp"

namespace tolvane::platform {

namespace {

Result<JsonValue, ApiError> run_handler(OperationCall& call) {
  if (call.operation.handler == nullptr) return fail(api_errors::unsupported_operation);
  return call.operation.handler(call);
}

Result<JsonValue, ApiError> run_on_table(OperationCall& call) {
  SessionTableGuard table = lock_session_table();
  call.table = &table;
  test_seams::run_locked_hook();
  return run_handler(call);
}

Result<JsonValue, ApiError> run_on_session(OperationCall& call) {
  const std::optional<std::string_view> handle = payload_session_handle(call.payload);
  // A session operation whose payload record does not carry its handle yet
  // cannot run at all.
  if (!handle) return fail(api_errors::unsupported_operation);
  // Random bytes are drawn before the lock, so a failing source cannot leave
  // the table poisoned.
  if (call.operation.save == SaveReply::VaultAndToken) call.fresh_save_token = draw_opaque_token();

  SessionTableGuard table = lock_session_table();
  VaultSession* session = table.find(*handle);
  if (session == nullptr) return fail(api_errors::stale_session);
  call.table = &table;
  call.session = session;
  call.session_handle = *handle;
  test_seams::run_locked_hook();
  return run_handler(call);
}

}  // namespace

Result<JsonValue, ApiError> dispatch_operation(RequestEnvelope&& envelope) {
  // The name first: an unknown operation answers so whatever its payload holds.
  const OperationInfo* operation = find_operation(envelope.operation.view());
  if (operation == nullptr) return fail(api_errors::unsupported_operation);

  // The decoder consumes the payload: its texts move into the record.
  Result<PayloadRecord, ApiError> record = decode_operation_payload(operation->name, std::move(envelope.payload));
  if (!record) return fail(api_errors::invalid_payload);

  if (operation->check != nullptr) {
    Status<ApiError> checked = operation->check(record.value());
    if (!checked) return fail(checked.error());
  }

  OperationCall call{*operation, record.value(), nullptr, nullptr, {}, std::nullopt};
  switch (operation->lock) {
    case TableLock::None:
    case TableLock::Open: return run_handler(call);
    case TableLock::Table: return run_on_table(call);
    case TableLock::Session: return run_on_session(call);
  }
  return fail(api_errors::unsupported_operation);
}

}  // namespace tolvane::platform
