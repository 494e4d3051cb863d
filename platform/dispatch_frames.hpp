#pragma once
// The frames the dispatcher runs an operation's adapter in, one per lock kind,
// each written once. Every frame starts the same way: the payload is decoded
// into the row's record, the session-free check runs, and only then is the
// table touched. The lock is released on every path.

#include <optional>
#include <utility>
#include <variant>

#include "platform/opaque_token.hpp"
#include "platform/operation_row.hpp"
#include "platform/payloads/payload_schema.hpp"
#include "platform/request_hooks.hpp"
#include "platform/session_table.hpp"
#include "support/api_errors.hpp"

namespace tolvane::platform {

// Decodes the payload into a row's record; the payload is consumed. The two
// operations that never read their payload take std::monostate whatever it holds.
template <class Record>
bool decode_record(JsonValue&& payload, Record& record) {
  if constexpr (std::is_same_v<Record, std::monostate>) {
    (void)payload;
    (void)record;
    return true;
  } else {
    return payloads::read_value(std::move(payload), record);
  }
}

namespace frame_detail {

// The installed hook of an operation that holds the lock and found its session.
inline void run_under_lock_hook() {
  if (RequestHooks* hooks = installed_request_hooks()) hooks->under_lock();
}

// "whole": the lock from the session lookup until the result is built.
template <class Record, class Product>
Result<JsonValue, ApiError> run_whole(const OperationRow<Record, LockKind::whole, Product>& row, Record& record,
                                      Product& product, const ServiceContext& context) {
  // Random bytes are drawn before the lock, so a failing source cannot leave
  // the table poisoned.
  std::optional<SecureString> fresh_token;
  if (row.save == SaveReply::vault_and_token) fresh_token = draw_opaque_token(context.random);

  SessionTableGuard table = lock_session_table();
  LockedCall call{context, table, nullptr, {}, std::move(fresh_token)};
  if constexpr (SessionRecord<Record>) {
    call.session_handle = record.sessionHandle.view();
    call.session = table.find(call.session_handle);
    if (call.session == nullptr) return fail(api_errors::stale_session);
  }
  run_under_lock_hook();
  if (row.adapter == nullptr) return fail(api_errors::unsupported_operation);
  if constexpr (OperationRow<Record, LockKind::whole, Product>::has_product) {
    return row.adapter(record, product, call);
  } else {
    (void)product;
    return row.adapter(record, call);
  }
}

// "open": the work (key derivation, decryption) runs unlocked; open_session
// takes the lock only to enter the new session.
template <class Record>
Result<JsonValue, ApiError> run_open(const OperationRow<Record, LockKind::open>& row, Record& record,
                                     const ServiceContext& context) {
  if (row.adapter == nullptr) return fail(api_errors::unsupported_operation);
  Result<SessionToOpen, ApiError> prepared = row.adapter(record, context);
  if (!prepared) return fail(prepared.error());
  SessionToOpen& opened = prepared.value();
  Result<SecureString, ApiError> handle = open_session(std::move(opened.session), context.random);
  if (!handle) return fail(handle.error());
  opened.result.set("sessionHandle", JsonValue(std::move(handle).value()));
  return JsonValue(std::move(opened.result));
}

// "unlocked merge": the session is found and its document copied under the
// lock; the merge runs on the copy without it; the lock is taken again, the
// session must still be there at the revision noted, and the commit step runs.
template <class Record>
Result<JsonValue, ApiError> run_unlocked_merge(const OperationRow<Record, LockKind::unlocked_merge>& row,
                                               Record& record, const ServiceContext& context) {
  const std::string_view handle = record.sessionHandle.view();
  std::optional<VaultDocument> copy;
  std::uint64_t revision = 0;
  {
    SessionTableGuard table = lock_session_table();
    const VaultSession* session = table.find(handle);
    if (session == nullptr) return fail(api_errors::stale_session);
    run_under_lock_hook();
    if (row.adapter.merge == nullptr) return fail(api_errors::unsupported_operation);
    copy.emplace(clone_vault_document(session->document()));
    revision = session->revision();
  }
  // The copy is wiped on every path out; the merge consumes it.
  struct Wipe {
    std::optional<VaultDocument>& document;
    ~Wipe() {
      if (document) wipe_vault_document(*document);
    }
  } wipe_copy{copy};

  if (RequestHooks* hooks = installed_request_hooks()) hooks->merging_unlocked();
  Result<MergedDocument, ApiError> merged = row.adapter.merge(record, std::move(*copy), context);
  if (!merged) return fail(merged.error());
  struct WipeMerged {
    MergedDocument& merged;
    ~WipeMerged() { wipe_vault_document(merged.document); }
  } wipe_merged{merged.value()};

  SessionTableGuard table = lock_session_table();
  LockedCall call{context, table, table.find(handle), handle, std::nullopt};
  if (call.session == nullptr) return fail(api_errors::import_session_locked);
  if (call.session->revision() != revision) return fail(api_errors::import_session_changed);
  return row.adapter.commit(record, std::move(merged.value()), call);
}

}  // namespace frame_detail

// Runs one operation from its payload to its result in the frame of its lock kind.
template <class Record, LockKind L, class Product>
Result<JsonValue, ApiError> run_operation(const OperationRow<Record, L, Product>& row, JsonValue&& payload,
                                          const ServiceContext& context) {
  Record record{};
  if (!decode_record(std::move(payload), record)) return fail(api_errors::invalid_payload);
  if constexpr (OperationRow<Record, L, Product>::has_product) {
    // The product lives here until the result is built, and goes on every path.
    Result<Product, ApiError> product = row.check(record);
    if (!product) return fail(product.error());
    return frame_detail::run_whole(row, record, product.value(), context);
  } else {
    if (row.check != nullptr) {
      Status<ApiError> checked = row.check(record);
      if (!checked) return fail(checked.error());
    }
    if constexpr (L == LockKind::none) {
      if (row.adapter == nullptr) return fail(api_errors::unsupported_operation);
      return row.adapter(record, context);
    } else if constexpr (L == LockKind::open) {
      return frame_detail::run_open(row, record, context);
    } else if constexpr (L == LockKind::whole) {
      std::monostate nothing;
      return frame_detail::run_whole(row, record, nothing, context);
    } else {
      return frame_detail::run_unlocked_merge(row, record, context);
    }
  }
}

}  // namespace tolvane::platform
