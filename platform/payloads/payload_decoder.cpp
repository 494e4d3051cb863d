/*
 * Turns an operation's name and JSON payload into the typed record its handler expects. A name is
 * looked up by binary search in a constant table, whose entry points to a decoder instantiated for
 * one record type; that decoder fills the record through `read_value`, driven by the record's
 * description. The result is a variant, so callers can carry any payload as one type and ask it
 * for a session handle without knowing which record it holds. An unknown name and a malformed
 * payload give the same `invalid_payload`, so the error does not tell them apart.
 */
#include "platform/payloads/payload_decoder.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/error_catalogue.hpp"
#include "platform/payloads/payload_schema.hpp"

namespace tolvane::platform {
namespace {

using Decoder = Result<PayloadRecord, ApiError> (*)(JsonValue&&);

// One instantiation per record type gives all decoders the same signature, which lets the table
// hold them as plain function pointers.
template <class R>
Result<PayloadRecord, ApiError> decode_as(JsonValue&& payload) {
  // Builds the R alternative in place with its default values, which the reader relies on: a
  // defaulted member missing from the payload keeps them. R must occur exactly once in the
  // variant, or this does not compile.
  PayloadRecord record(std::in_place_type<R>);
  // Reads straight into the variant, so no record is copied. On failure the half-filled record is
  // dropped and never reaches the caller.
  if (!payloads::read_value(std::move(payload), std::get<R>(record))) return fail(api_errors::invalid_payload);
  return record;
}

// Succeeds for any payload, whatever its shape, and returns the variant's default, its first
// alternative. Only the two `deviceEnrollment` operations `request` and `unlock` use it.
Result<PayloadRecord, ApiError> payload_not_read(JsonValue&&) { return PayloadRecord{}; }

// `operation` is the sort key of the table; the view refers to a string literal, so it stays valid
// for the whole run.
struct OperationPayload {
  std::string_view operation;
  Decoder decode;
};

// Every operation of the catalogue with the record of its payload, sorted by
// name for the lookup.
constexpr std::array kOperationPayloads = std::to_array<OperationPayload>({
    {"attachment.add", &decode_as<AttachmentAddPayload>},
    {"attachment.read", &decode_as<AttachmentRevealPayload>},
    {"attachment.remove", &decode_as<AttachmentRemovePayload>},
    {"autofill.queryCandidates", &decode_as<AutofillQueryPayload>},
    {"autofill.revealCredential", &decode_as<RevealPayload>},
    {"deviceEnrollment.approve", &decode_as<DeviceEnrollmentReviewPayload>},
    {"deviceEnrollment.list", &decode_as<SessionPayload>},
    {"deviceEnrollment.request", &payload_not_read},
    {"deviceEnrollment.review", &decode_as<DeviceEnrollmentReviewPayload>},
    {"deviceEnrollment.revoke", &decode_as<DeviceRevokePayload>},
    {"deviceEnrollment.unlock", &payload_not_read},
    {"deviceUnlock.enroll", &decode_as<DeviceUnlockEnrollPayload>},
    {"deviceUnlock.unlock", &decode_as<DeviceUnlockPayload>},
    {"folder.create", &decode_as<FolderCreatePayload>},
    {"folder.delete", &decode_as<FolderDeletePayload>},
    {"folder.moveItems", &decode_as<FolderMoveItemsPayload>},
    {"folder.update", &decode_as<FolderUpdatePayload>},
    {"generator.generate", &decode_as<GeneratorPayload>},
    {"import.apply", &decode_as<ImportApplyPayload>},
    {"item.clearHistory", &decode_as<ItemIdPayload>},
    {"item.create", &decode_as<ItemCreatePayload>},
    {"item.list", &decode_as<ItemListPayload>},
    {"item.markUsed", &decode_as<ItemIdPayload>},
    {"item.purge", &decode_as<ItemIdsPayload>},
    {"item.restore", &decode_as<ItemIdsPayload>},
    {"item.restoreVersion", &decode_as<ItemVersionPayload>},
    {"item.reveal", &decode_as<ItemRevealPayload>},
    {"item.setFavorite", &decode_as<FavoriteItemsPayload>},
    {"item.trash", &decode_as<ItemIdsPayload>},
    {"item.update", &decode_as<ItemUpdatePayload>},
    {"organization.list", &decode_as<SessionPayload>},
    {"passkey.confirmBackup", &decode_as<ConfirmBackupPayload>},
    {"passkey.lifecycleDelete", &decode_as<DeletePayload>},
    {"passkey.lifecycleList", &decode_as<SessionPayload>},
    {"passkey.lifecycleSetState", &decode_as<SetStatePayload>},
    {"passkey.providerAssert", &decode_as<AssertPayload>},
    {"passkey.providerCreate", &decode_as<PasskeyCreatePayload>},
    {"passkey.providerIndex", &decode_as<SessionPayload>},
    {"passkey.providerQuery", &decode_as<PasskeyQueryPayload>},
    {"passkey.signalAllAcceptedCredentials", &decode_as<SignalAcceptedPayload>},
    {"passkey.signalCurrentUserDetails", &decode_as<SignalUserDetailsPayload>},
    {"passkey.signalUnknownCredential", &decode_as<SignalUnknownPayload>},
    {"recovery.applyTrashRetention", &decode_as<SessionPayload>},
    {"recovery.getPolicy", &decode_as<SessionPayload>},
    {"recovery.updatePolicy", &decode_as<RecoveryUpdatePayload>},
    {"security.analyze", &decode_as<SecurityAnalyzePayload>},
    {"security.checkPasswordReuse", &decode_as<SecurityPasswordReusePayload>},
    {"settings.get", &decode_as<SessionPayload>},
    {"settings.update", &decode_as<SettingsUpdatePayload>},
    {"sync.resolve", &decode_as<SyncResolvePayload>},
    {"sync.review", &decode_as<SyncReviewPayload>},
    {"system.info", &decode_as<EmptyPayload>},
    {"system.lockAll", &decode_as<EmptyPayload>},
    {"tag.addToItems", &decode_as<TagItemsPayload>},
    {"tag.create", &decode_as<TagPayload>},
    {"tag.delete", &decode_as<TagPayload>},
    {"tag.merge", &decode_as<TagMergePayload>},
    {"tag.removeFromItems", &decode_as<TagRemoveItemsPayload>},
    {"tag.rename", &decode_as<TagRenamePayload>},
    {"tag.undoLast", &decode_as<SessionPayload>},
    {"tag.updateMetadata", &decode_as<TagMetadataPayload>},
    {"totp.generate", &decode_as<TotpGeneratePayload>},
    {"totp.generateRaw", &decode_as<RawTotpGeneratePayload>},
    {"vault.confirmPersisted", &decode_as<ConfirmPersistedPayload>},
    {"vault.create", &decode_as<VaultCreatePayload>},
    {"vault.inspect", &decode_as<InspectPayload>},
    {"vault.lock", &decode_as<LockPayload>},
    {"vault.prepareSave", &decode_as<SessionPayload>},
    {"vault.rewrapCredentials", &decode_as<RewrapCredentialsPayload>},
    {"vault.summary", &decode_as<SessionPayload>},
    {"vault.unlock", &decode_as<UnlockPayload>},
});

// Matches the number of rows in operation_rows.hpp. An operation left out here would otherwise
// compile and have every payload refused as invalid.
static_assert(kOperationPayloads.size() == 71);
// The binary search depends on this order. Sorting alone would let equal neighbours through, so
// the second test rules out duplicates, which are adjacent once sorted. The order is by character:
// `deviceEnrollment.unlock` precedes `deviceUnlock.enroll` because E comes before U, and
// `item.restore` precedes `item.restoreVersion` as its prefix.
static_assert(std::ranges::is_sorted(kOperationPayloads, std::ranges::less{}, &OperationPayload::operation) &&
                  std::ranges::adjacent_find(kOperationPayloads, std::ranges::equal_to{},
                                             &OperationPayload::operation) == kOperationPayloads.end(),
              "the operation table is sorted by name, each name once");

}  // namespace

// Consumes the payload: its texts are moved into the record, so the caller must not read it
// afterwards.
Result<PayloadRecord, ApiError> decode_operation_payload(std::string_view operation, JsonValue&& payload) {
  const auto* entry =
      std::ranges::lower_bound(kOperationPayloads, operation, std::ranges::less{}, &OperationPayload::operation);
  // The search yields the first name not less than the one asked for, so a hit must still be
  // compared. `item.rename` lands on `item.restore` and is refused; `zzz` lands on the end, which
  // has to be tested before the entry is read.
  if (entry == kOperationPayloads.end() || entry->operation != operation) return fail(api_errors::invalid_payload);
  return entry->decode(std::move(payload));
}

// For callers that keep their payload. The clone is a temporary, so the call picks the consuming
// overload above and does not recurse; the price is a second copy of every text in the payload.
Result<PayloadRecord, ApiError> decode_operation_payload(std::string_view operation, const JsonValue& payload) {
  return decode_operation_payload(operation, payload.clone());
}

// The view points into `record` and is valid only while that record lives unchanged. A handle sent
// as an empty text comes back as an empty view, not as nullopt.
std::optional<std::string_view> payload_session_handle(const PayloadRecord& record) {
  return std::visit(
      [](const auto& payload) -> std::optional<std::string_view> {
        // Decided at compile time for each alternative, so a record without the member compiles
        // and a new record with a `sessionHandle` is picked up without a change here.
        if constexpr (requires { payload.sessionHandle.view(); }) {
          return payload.sessionHandle.view();
        } else {
          return std::nullopt;
        }
      },
      record);
}

}  // namespace tolvane::platform
