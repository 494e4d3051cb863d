#pragma once
// The shape of one operation: a row naming its payload record, its lock kind,
// its save behaviour, its session-free check and its adapter, with every type
// checked when the row is compiled. The dispatcher derives the decoder from
// the record type and runs the adapter inside the frame of the lock kind
// (dispatch_frames.hpp); an adapter never takes or releases the lock itself.
//
// An adapter is a few lines: typed record -> service call -> result value.
// What it receives depends on its frame:
//
//   none            (Record&, const ServiceContext&) -> JsonValue
//   open            (Record&, const ServiceContext&) -> SessionToOpen; the work
//                   runs unlocked, the frame enters the session
//   whole           (Record&, LockedCall&) -> JsonValue, under the lock, with
//                   the session found by the record's sessionHandle
//   unlocked merge  merge (Record&, VaultDocument copy, const ServiceContext&)
//                   unlocked, then commit (Record&, MergedDocument&&,
//                   LockedCall&) under the lock again
//
// A null adapter is a service not built yet: the operation answers
// unsupported_operation at the point its service would run.

#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "import/import_batch.hpp"
#include "platform/payloads/payload_records.hpp"
#include "platform/session_table.hpp"
#include "platform/vault_document.hpp"
#include "platform/vault_session.hpp"
#include "support/errors.hpp"
#include "support/json/json_value.hpp"
#include "support/result.hpp"
#include "support/secure_memory.hpp"
#include "support/service_context.hpp"

namespace tolvane::platform {

// How an operation uses the session table.
enum class LockKind : std::uint8_t {
  none,            // never touches the table
  open,            // runs unlocked; the lock is taken only to enter the new session
  whole,           // holds the lock from the session lookup until its result is built
  unlocked_merge,  // finds its session and copies the document under the lock,
                   // merges into the copy unlocked, then locks again, finds the
                   // session at the same revision and commits
};

// What the result hands out for the save protocol.
enum class SaveReply : std::uint8_t {
  none,
  vault_and_token,          // `encryptedVault` with a fresh `saveToken`
  vault_token_if_migrated,  // `encryptedVault`; a `saveToken` only when a legacy file was migrated
  vault_without_token,      // `encryptedVault` with `saveToken` null
};

// A record that carries the handle of the session its operation works on.
template <class Record>
concept SessionRecord = requires(const Record& record) {
  { record.sessionHandle.view() } -> std::convertible_to<std::string_view>;
};

// What a "whole" adapter (and the commit step of an unlocked merge) works with.
struct LockedCall {
  const ServiceContext& context;
  SessionTableGuard& table;
  // The session the record names; null for a record without a session handle
  // (the operations on the whole table).
  VaultSession* session = nullptr;
  std::string_view session_handle;
  // For rows that hand out a save token: a token drawn before the lock was taken.
  std::optional<SecureString> fresh_save_token;
};

// What an "open" adapter hands back: the session to enter and its result
// without the handle, which the frame adds as `sessionHandle`.
struct SessionToOpen {
  VaultSession session;
  JsonObject result;
};

// What the unlocked step of a merge hands back to be committed: the new
// document, the result so far, and the attachment bytes the document's new
// metadata names, to be sealed into the vault file before the commit.
struct MergedDocument {
  VaultDocument document;
  JsonObject result;
  std::vector<imports::ImportAttachment> attachments;
};

template <class Record>
struct UnlockedMergeAdapter {
  Result<MergedDocument, ApiError> (*merge)(Record& record, VaultDocument&& copy,
                                            const ServiceContext& context) = nullptr;
  Result<JsonValue, ApiError> (*commit)(Record& record, MergedDocument&& merged, LockedCall& call) = nullptr;
};

// A row's session-free check judges its record before the table is touched.
// Most checks only judge (a bare Status); a check that has to decode a member
// to judge it (the bytes of an attachment) hands what it decoded on as the
// row's product instead, so the member is decoded once, before the lock. The
// adapter then receives the product beside the record; the product lives
// until the operation's result is built and is released (wiped, for the
// zeroing types) on every path. Only "whole" rows take a product.
template <class Record, LockKind L, class Product = std::monostate>
struct AdapterOf;
template <class Record>
struct AdapterOf<Record, LockKind::none> {
  using Type = Result<JsonValue, ApiError> (*)(Record& record, const ServiceContext& context);
};
template <class Record>
struct AdapterOf<Record, LockKind::open> {
  using Type = Result<SessionToOpen, ApiError> (*)(Record& record, const ServiceContext& context);
};
template <class Record>
struct AdapterOf<Record, LockKind::whole> {
  using Type = Result<JsonValue, ApiError> (*)(Record& record, LockedCall& call);
};
template <class Record, class Product>
struct AdapterOf<Record, LockKind::whole, Product> {
  using Type = Result<JsonValue, ApiError> (*)(Record& record, Product& product, LockedCall& call);
};
template <class Record>
struct AdapterOf<Record, LockKind::unlocked_merge> {
  using Type = UnlockedMergeAdapter<Record>;
};

template <class Record>
using SessionFreeCheck = Status<ApiError> (*)(const Record& record);
template <class Record, class Product>
using ProducingCheck = Result<Product, ApiError> (*)(const Record& record);
template <class Record, class Product>
using CheckOf = std::conditional_t<std::is_same_v<Product, std::monostate>, SessionFreeCheck<Record>,
                                   ProducingCheck<Record, Product>>;

template <class Record, LockKind L, class Product = std::monostate>
struct OperationRow {
  using RecordType = Record;
  using ProductType = Product;
  static constexpr LockKind lock = L;
  static constexpr bool has_product = !std::is_same_v<Product, std::monostate>;

  // Operations that never touch the table cannot name a session; one that
  // merges unlocked must name the session it comes back to.
  static_assert(!(L == LockKind::none || L == LockKind::open) || !SessionRecord<Record>,
                "an operation outside the table names no session");
  static_assert(L != LockKind::unlocked_merge || SessionRecord<Record>, "an unlocked merge comes back to a session");
  static_assert(!has_product || L == LockKind::whole, "only a whole-lock row takes its check's product");

  std::string_view name;
  SaveReply save = SaveReply::none;
  typename AdapterOf<Record, L, Product>::Type adapter{};
  CheckOf<Record, Product> check = nullptr;
  // Set by row() from which overload built the row, so that it is a constant
  // even where a function's address is not (sanitizer builds).
  bool has_check = false;
};

// The row of an operation; `Record` is its payload record (std::monostate for
// the operations that never read their payload), `Product` what its check
// hands the adapter (see AdapterOf).
template <class Record, LockKind L>
constexpr OperationRow<Record, L> row(std::string_view name, SaveReply save,
                                      typename AdapterOf<Record, L>::Type adapter = {}) {
  return {name, save, adapter, nullptr, false};
}
template <class Record, LockKind L, class Product = std::monostate>
constexpr OperationRow<Record, L, Product> row(std::string_view name, SaveReply save,
                                               typename AdapterOf<Record, L, Product>::Type adapter,
                                               CheckOf<Record, Product> check) {
  return {name, save, adapter, check, true};
}

}  // namespace tolvane::platform
