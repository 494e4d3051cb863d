// Device unlock: the enrolment of a saved session's device, and the unlock of
// a vault file with the text that enrolment handed out.
#include <string>
#include <variant>

#include "core/vault/device_grant.hpp"
#include "core/vault/device_unlock.hpp"
#include "core/vault/vault_structure.hpp"
#include "platform/error_catalogue.hpp"
#include "platform/operation_handlers.hpp"
#include "support/time.hpp"

namespace tolvane::platform {

namespace {

// Only a session whose file the host holds as it stands, and whose own
// device that file grants the root key, can be enrolled: the text handed out
// must open the file the host has.
bool can_enroll(const VaultSession& session) {
  const UnlockedVault& unlocked = session.unlocked();
  return !session.dirty() && !session.has_pending_save_token() && !session.migrated_from_format() &&
         core::find_active_device_grant(unlocked.file.header.devices, unlocked.device_identity) != nullptr;
}

}  // namespace

Result<JsonValue, ApiError> handle_device_unlock_enroll(DeviceUnlockEnrollPayload&, LockedCall& call) {
  const VaultSession& session = *call.session;
  if (!can_enroll(session)) return fail(api_errors::device_unlock_save_required);
  auto enrolled = core::handle_device_unlock_enroll(session.unlocked().vault_id.view(),
                                                    session.unlocked().device_identity, call.context.random);
  if (!enrolled) {
    // A cipher that fails while sealing says nothing about the vault.
    if (enrolled.error().kind == CoreErrorKind::Crypto) return fail(api_errors::bridge_failed);
    return fail(map_vault_error(std::move(enrolled).error()));
  }
  JsonObject result;
  result.set("deviceId", JsonValue(std::move(enrolled->device_id)));
  result.set("enrollmentBase64", JsonValue(std::move(enrolled->enrollment_base64)));
  result.set("vaultId", JsonValue(std::move(enrolled->vault_id)));
  return JsonValue(std::move(result));
}

Result<SessionToOpen, ApiError> handle_device_unlock_unlock(DeviceUnlockPayload& payload,
                                                            const ServiceContext& context) {
  auto file = core::inspect_vault(payload.encryptedVault.view());
  if (!file) return fail(map_vault_error(std::move(file).error()));
  // Older generations are refused before the enrolment text is read.
  auto* v3 = std::get_if<core::VaultFileV3>(&*file);
  if (v3 == nullptr) return fail(api_errors::device_unlock_migration_required);
  const std::string now = format_rfc3339_offset(context.now);
  auto opened = core::handle_device_unlock_unlock(std::move(*v3), payload.enrollmentBase64.view(), now, context.random);
  if (!opened) return fail(map_vault_error(std::move(opened).error()));
  // The host already holds this file: no token, and persisted unless it says otherwise.
  const std::optional<std::uint64_t> persisted = payload.unpersisted ? std::nullopt : std::optional<std::uint64_t>(0);
  return session_to_open(VaultSession(std::move(opened->vault), std::move(opened->document), persisted, std::nullopt,
                                      std::move(opened->changes)),
                         false, context.random);
}

}  // namespace tolvane::platform
