// The vault lifecycle operations: the key-file checks that run before any
// lock, and the operations that work on an open session.
#include <initializer_list>

#include "authenticators/old_device_key.hpp"
#include "core/vault/credential_wrap.hpp"
#include "core/vault/file_rebuild.hpp"
#include "core/vault/vault_create.hpp"
#include "core/vault/vault_open.hpp"
#include "core/vault/vault_open_legacy.hpp"
#include "core/vault/vault_structure.hpp"
#include "platform/error_catalogue.hpp"
#include "platform/opaque_token.hpp"
#include "platform/operation_handlers.hpp"
#include "platform/save_protocol.hpp"
#include "platform/vault_summary.hpp"
#include "support/codec.hpp"
#include "support/time.hpp"

namespace tolvane::platform {

namespace {

// Decodes each member only to judge it and drops the bytes. An absent key file passes; the first
// one that does not decode ends the check.
Status<ApiError> check_keyfiles(std::initializer_list<const std::optional<SecureString>*> members) {
  for (const std::optional<SecureString>* member : members) {
    if (!decode_keyfile(*member)) return fail(api_errors::invalid_keyfile);
  }
  return ok_value;
}

// The result only points into `keyfile`, so the caller must keep the decoded bytes in a local
// until the core call has returned.
core::Keyfile keyfile_span(const std::optional<SecureBytes>& keyfile) {
  if (!keyfile) return std::nullopt;
  return core::ByteSpan(*keyfile);
}

// The key file of a payload member the row's check has already accepted.
std::optional<SecureBytes> checked_keyfile(const std::optional<SecureString>& text) {
  // Decodes a second time because the check kept nothing. Text that does not decode would come out
  // as "no key file", so this must not be called before that check has passed.
  auto decoded = decode_keyfile(text);
  return decoded ? std::move(*decoded) : std::nullopt;
}

}  // namespace

// The shared last step of create and unlock: it builds the reply and returns it together with the
// session, which is not in the session table yet. A failure here destroys the session, so nothing
// is left open.
Result<SessionToOpen, ApiError> session_to_open(VaultSession session, bool issue_token, RandomSource& random) {
  JsonObject result;
  if (issue_token) {
    // The token is recorded in the session before the session is handed on, so the host can
    // confirm storing this very file.
    auto prepared = prepare_save_token(session, draw_opaque_token(random));
    if (!prepared) return fail(prepared.error());
    result.set("encryptedVault", JsonValue(std::move(prepared->encrypted_vault)));
    result.set("saveToken", JsonValue(std::move(prepared->save_token)));
  } else {
    auto text = serialize_vault_file(session.unlocked());
    if (!text) return fail(text.error());
    result.set("encryptedVault", JsonValue(std::move(*text)));
    // Null rather than left out, so the reply has the same members on both paths.
    result.set("saveToken", JsonValue(nullptr));
  }
  // Must come before the return below, which moves the session away, and after the token step, so
  // the summary shows the session as the host receives it.
  result.set("summary", vault_summary_of(session));
  return SessionToOpen{std::move(session), std::move(result)};
}

Result<JsonValue, ApiError> handle_vault_inspect(InspectPayload& payload, const ServiceContext&) {
  auto file = core::inspect_vault(payload.encryptedVault.view());
  if (!file) return fail(map_vault_error(std::move(file).error()));
  JsonObject result;
  // Works from the file's structure alone; no password is involved. Generation 2, for example,
  // gives fileFormatVersion 2 and requiresMigration true, while 3 gives false.
  const std::uint8_t generation = core::vault_file_generation(*file);
  result.set("fileFormatVersion", JsonValue(std::uint64_t{generation}));
  result.set("requiresMigration", JsonValue(generation < 3));
  if (const auto* v3 = std::get_if<core::VaultFileV3>(&*file)) {
    result.set("vaultId", JsonValue(v3->header.vault_id.clone()));
  } else if (const auto* v2 = std::get_if<core::VaultFileHeaderV2>(&std::get<core::LegacyVaultFile>(*file).header)) {
    // Among legacy files, only a header of the V2 type supplies an id here; any other reports
    // null.
    result.set("vaultId", JsonValue(v2->vault_id.clone()));
  } else {
    result.set("vaultId", JsonValue(nullptr));
  }
  return JsonValue(std::move(result));
}

Result<SessionToOpen, ApiError> handle_vault_create(VaultCreatePayload& payload, const ServiceContext& context) {
  const std::optional<SecureBytes> keyfile = checked_keyfile(payload.keyfileBase64);
  // The plaintext is sealed into the file first and moved into the session only afterwards, so
  // both start from the same document.
  auto vault = core::create_vault_v3(payload.plaintext, as_bytes(payload.password.view()), keyfile_span(keyfile),
                                     std::nullopt, context.reopening_bound, context.random);
  if (!vault) return fail(map_vault_error(std::move(vault).error()));
  // No revision is passed as persisted, because the host has not stored the new file yet; the
  // token requested here lets it confirm that later.
  return session_to_open(VaultSession(std::move(*vault), std::move(payload.plaintext), std::nullopt, std::nullopt),
                         true, context.random);
}

// Two paths follow the inspection. A legacy file is refused or migrated, and gets a save token for
// its new file; a format-3 file is opened as it is, without a token.
Result<SessionToOpen, ApiError> handle_vault_unlock(UnlockPayload& payload, const ServiceContext& context) {
  const std::optional<SecureBytes> keyfile = checked_keyfile(payload.keyfileBase64);
  auto file = core::inspect_vault(payload.encryptedVault.view());
  if (!file) return fail(map_vault_error(std::move(file).error()));
  auto* v3 = std::get_if<core::VaultFileV3>(&*file);
  if (v3 == nullptr) {
    // Refused before the password is tried; a migrated session starts dirty,
    // whatever `unpersisted` says, with a token for its new file.
    if (payload.legacyMigration == LegacyMigration::reject) return fail(api_errors::migration_required);
    auto migrated =
        core::migrate_legacy_vault(std::get<core::LegacyVaultFile>(*file), as_bytes(payload.password.view()),
                                   keyfile_span(keyfile), context.reopening_bound, context.random);
    if (!migrated) return fail(map_vault_error(std::move(migrated).error()));
    // Copied out before the vault is moved into the session, so the value does not depend on the
    // order in which the constructor's arguments are evaluated.
    const std::optional<std::uint8_t> generation = migrated->vault.migrated_from_format;
    return session_to_open(
        VaultSession(std::move(migrated->vault), std::move(migrated->document), std::nullopt, generation), true,
        context.random);
  }
  // The old key file goes before the password is tried; the outcome changes
  // nothing in the reply.
  (void)authenticators::remove_old_device_key(v3->header.vault_id.view());
  const std::string now = format_rfc3339_offset(context.now);
  // Consumes the parsed file, so the vault id in its header had to be read before this line.
  auto opened = core::open_vault_v3(std::move(*v3), as_bytes(payload.password.view()), keyfile_span(keyfile),
                                    std::nullopt, now, context.random);
  if (!opened) return fail(map_vault_error(std::move(opened).error()));
  // Revision 0 counts as stored unless the host says the file it passed was never persisted; then
  // there is no stored revision at all.
  const std::optional<std::uint64_t> persisted = payload.unpersisted ? std::nullopt : std::optional<std::uint64_t>(0);
  return session_to_open(VaultSession(std::move(opened->vault), std::move(opened->document), persisted, std::nullopt,
                                      std::move(opened->changes)),
                         false, context.random);
}

Result<JsonValue, ApiError> handle_vault_rewrap_credentials(RewrapCredentialsPayload& payload, RewrapKeyfiles& keyfiles,
                                                            LockedCall& call) {
  VaultSession& session = *call.session;
  // Asked first because the rewrap works on the session's vault itself: if the revision could not
  // rise, that has to be known before the credentials change.
  if (auto can_rise = check_revision_can_rise(session); !can_rise) return fail(can_rise.error());
  const std::string now = format_rfc3339_offset(call.context.now);
  auto rewrapped = core::rewrap_credentials(session.unlocked(), as_bytes(payload.currentPassword.view()),
                                            keyfile_span(keyfiles.current), as_bytes(payload.newPassword.view()),
                                            keyfile_span(keyfiles.next), now, call.context.random);
  if (!rewrapped) return fail(map_vault_error(std::move(rewrapped).error()));
  // Counts the new credentials as a change although the document is the same. The reply carries
  // only the summary, so the host has to prepare a save to get the rewrapped file.
  raise_session_revision(session);
  JsonObject result;
  result.set("changed", true);
  result.set("summary", vault_summary_of(session));
  return JsonValue(std::move(result));
}

Result<JsonObject, ApiError> prepare_session_save(LockedCall& call) {
  VaultSession& session = *call.session;
  // Resealing comes before the token, so the file handed out with the token already contains the
  // document's edits.
  auto rebuilt = reseal_session_document(session, call.context);
  if (!rebuilt) return fail(map_vault_error(std::move(rebuilt).error()));
  // The token was drawn ahead of time and is moved out here, so it must be present, and one call
  // can prepare only one save.
  auto prepared = prepare_save_token(session, std::move(*call.fresh_save_token));
  if (!prepared) return fail(prepared.error());
  JsonObject result;
  result.set("encryptedVault", JsonValue(std::move(prepared->encrypted_vault)));
  result.set("saveToken", JsonValue(std::move(prepared->save_token)));
  result.set("summary", vault_summary_of(session));
  return result;
}

Result<JsonValue, ApiError> handle_vault_prepare_save(SessionPayload&, LockedCall& call) {
  auto prepared = prepare_session_save(call);
  if (!prepared) return fail(prepared.error());
  return JsonValue(std::move(*prepared));
}

// Three outcomes: no text is a success holding no key file, valid base64 is a success holding the
// bytes, and anything else is invalid_keyfile. Callers must test the outer result before the inner
// optional.
Result<std::optional<SecureBytes>, ApiError> decode_keyfile(const std::optional<SecureString>& text) {
  if (!text) return std::optional<SecureBytes>();
  std::optional<SecureBytes> bytes = base64_decode(text->view());
  if (!bytes) return fail(api_errors::invalid_keyfile);
  return bytes;
}

Status<ApiError> check_vault_create_keyfile(const VaultCreatePayload& payload) {
  return check_keyfiles({&payload.keyfileBase64});
}

Status<ApiError> check_vault_unlock_keyfile(const UnlockPayload& payload) {
  return check_keyfiles({&payload.keyfileBase64});
}

// Both key files decoded before the lock, the row's product for the adapter;
// the current one is judged first.
Result<RewrapKeyfiles, ApiError> check_rewrap_keyfiles(RewrapCredentialsPayload& payload) {
  auto current = decode_keyfile(payload.currentKeyfileBase64);
  if (!current) return fail(current.error());
  auto next = decode_keyfile(payload.newKeyfileBase64);
  if (!next) return fail(next.error());
  // The handler receives these bytes directly and does not decode again, unlike create and unlock.
  return RewrapKeyfiles{std::move(*current), std::move(*next)};
}

Result<JsonValue, ApiError> handle_vault_summary(SessionPayload&, LockedCall& call) {
  return vault_summary_of(*call.session);
}

Result<JsonValue, ApiError> handle_vault_confirm_persisted(ConfirmPersistedPayload& payload, LockedCall& call) {
  Status<ApiError> confirmed = confirm_save_token(*call.session, payload.saveToken.view());
  if (!confirmed) return fail(confirmed.error());
  JsonObject result;
  // Read after the confirmation, so the summary reflects it.
  result.set("summary", vault_summary_of(*call.session));
  return JsonValue(std::move(result));
}

Result<JsonValue, ApiError> handle_vault_lock(LockPayload& payload, LockedCall& call) {
  // A pending save token does not matter; only confirmed persistence does.
  if (call.session->dirty() && !payload.discardChanges) return fail(api_errors::unsaved_changes);
  // Cleared before the close, which destroys the session this points to; nothing later in the call
  // can then reach it through the pointer.
  call.session = nullptr;
  call.table.close(call.session_handle);
  JsonObject result;
  result.set("locked", true);
  return JsonValue(std::move(result));
}

}  // namespace tolvane::platform
