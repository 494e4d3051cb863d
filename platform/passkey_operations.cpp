// The passkey provider: the read-only provider and lifecycle listings, the
// assertion, the registration (handed out for saving at once) and the
// lifecycle changes, which answer with the list after their commit.
#include "items/passkeys/passkey_creation.hpp"
#include "items/passkeys/passkey_lifecycle.hpp"
#include "items/passkeys/passkey_provider.hpp"
#include "platform/operation_handlers.hpp"
#include "platform/save_protocol.hpp"
#include "platform/vault_summary.hpp"
#include "support/api_errors.hpp"
#include "support/codec.hpp"
#include "support/crypto/hash.hpp"

namespace tolvane::platform {

namespace {

// Needs a call whose session was found, since the pointer is not tested. The reference belongs to
// the session, so take it afresh after a commit instead of keeping it across one.
const VaultDocument& document_of(const LockedCall& call) { return call.session->document(); }

// {candidates, count}.
Result<JsonValue, ApiError> candidates_answer(Result<JsonArray, ApiError> listed) {
  if (!listed) return fail(listed.error());
  // Read before the array is moved into the result; afterwards `listed` no longer tells its
  // length. An empty list is a success with count 0.
  const std::uint64_t count = listed->size();
  JsonObject result;
  result.set("candidates", JsonValue(std::move(*listed)));
  result.set("count", JsonValue(count));
  return JsonValue(std::move(result));
}

// The answer of every lifecycle change: the change committed, then the
// lifecycle list of the session's document as it now stands (its failure is
// answered; the commit stays).
Result<JsonValue, ApiError> build_passkey_lifecycle_result(LockedCall& call,
                                                           Result<items::PasskeyChange, ApiError> change) {
  // The caller has already run the service on the current document, so a refused change ends here,
  // before the session is touched.
  if (!change) return fail(change.error());
  VaultSession& session = *call.session;
  const std::uint64_t affected = change->affected_count;
  // The commit has to come before the listing and the summary below, because both read the session
  // and must show the new document.
  auto changed = commit_vault_revision(session, std::move(change->document));
  if (!changed) return fail(changed.error());
  auto listed = items::handle_passkey_lifecycle_list(session.document());
  if (!listed) return fail(listed.error());
  const std::uint64_t count = listed->size();
  JsonObject result;
  result.set("affectedCount", JsonValue(affected));
  // The three figures have different sources: `affectedCount` comes from the service, `changed`
  // from the commit and `count` from the new list. A change to 1 passkey in a list of 4 answers 1,
  // true and 4. A commit that changed nothing is no error here, unlike in the registration; it
  // answers `changed` false.
  result.set("changed", JsonValue(*changed));
  result.set("count", JsonValue(count));
  result.set("passkeys", JsonValue(std::move(*listed)));
  result.set("summary", vault_summary_of(session));
  return JsonValue(std::move(result));
}

// Backup evidence names a generation the host holds durably: a persisted
// revision that is the current one, and no save handed out and unconfirmed.
bool backup_gate_open(const VaultSession& session) noexcept {
  // The first test guards the dereference after it and closes the gate for a session with no
  // persisted revision. With revision 8 and persisted revision 7 the gate is closed; with both at
  // 7 it opens, unless a save token is still pending.
  return session.persisted_revision() && *session.persisted_revision() == session.revision() &&
         !session.has_pending_save_token();
}

}  // namespace

// Names the session's present content by the digest of its serialized vault file. The text is
// "sha256:" followed by the 32 digest bytes in hex, 7 + 64 = 71 characters. It covers the exact
// bytes, so any change in how the file is serialized changes the name, even for equal content.
Result<SecureString, ApiError> generation_sha256(const VaultSession& session) {
  auto text = serialize_vault_file(session.unlocked());
  if (!text) return fail(text.error());
  const crypto::Sha256Digest digest = crypto::sha256(as_bytes(text->view()));
  const SecureString hex = hex_encode_secret(digest);
  SecureString out(std::string_view("sha256:"));
  out.append(hex.view());
  return out;
}

// The views and the credential list come from `p`, which the frame keeps alive for the whole call;
// the listing commits nothing.
Result<JsonValue, ApiError> handle_passkey_provider_query(PasskeyQueryPayload& p, LockedCall& call) {
  return candidates_answer(
      items::handle_passkey_provider_query(document_of(call), p.rpId.view(), p.allowedCredentialIds));
}

// The record is unnamed because its handle has done its work: the frame used it to find
// `call.session`.
Result<JsonValue, ApiError> handle_passkey_provider_index(SessionPayload&, LockedCall& call) {
  return candidates_answer(items::handle_passkey_provider_index(document_of(call)));
}

Result<JsonValue, ApiError> handle_passkey_provider_assert(AssertPayload& p, LockedCall& call) {
  // Filled by position with several text views in a row, so two swapped members would still
  // compile. The request borrows from `p` and must not outlive it.
  const items::PasskeyAssertRequest request{p.itemId.view(), p.passkeyId.view(), p.rpId.view(), p.allowedCredentialIds,
                                            p.clientDataHash.view()};
  return items::handle_passkey_provider_assert(document_of(call), request);
}

// Creates the passkey in a new document, commits that, then prepares the save, all under one hold
// of the lock, so no other operation on the session can come between commit and hand-out.
Result<JsonValue, ApiError> handle_passkey_provider_create(PasskeyCreatePayload& p, LockedCall& call) {
  const items::PasskeyCreateRequest request{p.rpId.view(),          p.username.view(),     p.userDisplayName.view(),
                                            p.userHandle.view(),    p.supportedAlgorithms, p.excludedCredentialIds,
                                            p.clientDataHash.view()};
  auto created = items::handle_passkey_provider_create(document_of(call), request, call.context);
  if (!created) return fail(created.error());
  auto changed = commit_vault_revision(*call.session, std::move(created->document));
  if (!changed) return fail(changed.error());
  // A registration has to alter the document. A commit that reports no change is therefore
  // refused, before any save is prepared or credential returned.
  if (!*changed) return fail(api_errors::passkey_registration_unchanged);
  // From here on the registration is committed: a failure to hand it out is
  // answered as vault.prepareSave answers it, and the session stays dirty.
  auto result = prepare_session_save(call);
  if (!result) return fail(result.error());
  result->set("changed", JsonValue(true));
  // Only `document` was moved out by the commit; `item` and `registration` are separate members
  // and still whole here.
  result->set("item", std::move(created->item));
  result->set("registration", std::move(created->registration));
  return JsonValue(std::move(*result));
}

Result<JsonValue, ApiError> handle_passkey_lifecycle_list(SessionPayload&, LockedCall& call) {
  auto listed = items::handle_passkey_lifecycle_list(document_of(call));
  if (!listed) return fail(listed.error());
  const std::uint64_t count = listed->size();
  JsonObject result;
  result.set("count", JsonValue(count));
  result.set("passkeys", JsonValue(std::move(*listed)));
  // The revision tells the caller which state of the session the list describes; the lock keeps
  // the two in step.
  result.set("revision", JsonValue(call.session->revision()));
  return JsonValue(std::move(result));
}

// The service takes a flag instead of the enumeration: `active` passes true, and any other state
// passes false.
Result<JsonValue, ApiError> handle_passkey_lifecycle_set_state(SetStatePayload& p, LockedCall& call) {
  return build_passkey_lifecycle_result(
      call, items::handle_passkey_lifecycle_set_state(document_of(call), p.itemId.view(), p.passkeyId.view(),
                                                      p.state == LifecycleState::active, call.context));
}

Result<JsonValue, ApiError> handle_passkey_lifecycle_delete(DeletePayload& p, LockedCall& call) {
  return build_passkey_lifecycle_result(call, items::handle_passkey_lifecycle_delete(document_of(call), p.itemId.view(),
                                                                                     p.passkeyId.view(), call.context));
}

// Confirms a backup in three steps: the gate, the digest of the current generation, then the
// service, which receives the claimed digest beside the computed one. Gate and digest must precede
// the commit, as both describe the state that was backed up. If the commit moves the revision on,
// the gate is closed again until that revision is persisted.
Result<JsonValue, ApiError> handle_passkey_confirm_backup(ConfirmBackupPayload& p, LockedCall& call) {
  if (!backup_gate_open(*call.session)) return fail(api_errors::passkey_backup_save_required);
  auto generation = generation_sha256(*call.session);
  if (!generation) return fail(generation.error());
  return build_passkey_lifecycle_result(
      call, items::handle_passkey_confirm_backup(document_of(call), p.backedUpGenerationSha256.view(),
                                                 generation->view(), call.context));
}

Result<JsonValue, ApiError> handle_passkey_signal_unknown_credential(SignalUnknownPayload& p, LockedCall& call) {
  return build_passkey_lifecycle_result(call, items::handle_passkey_signal_unknown_credential(
                                                  document_of(call), p.rpId.view(), p.credentialId, call.context));
}

Result<JsonValue, ApiError> handle_passkey_signal_all_accepted_credentials(SignalAcceptedPayload& p, LockedCall& call) {
  return build_passkey_lifecycle_result(
      call, items::handle_passkey_signal_all_accepted_credentials(document_of(call), p.rpId.view(), p.userHandle.view(),
                                                                  p.acceptedCredentialIds, call.context));
}

Result<JsonValue, ApiError> handle_passkey_signal_current_user_details(SignalUserDetailsPayload& p, LockedCall& call) {
  // Stays empty when the member was left out or null, which the service can tell apart from a
  // display name sent as an empty text.
  std::optional<std::string_view> display_name;
  if (p.userDisplayName) display_name = p.userDisplayName->view();
  return build_passkey_lifecycle_result(
      call, items::handle_passkey_signal_current_user_details(document_of(call), p.rpId.view(), p.userHandle.view(),
                                                              p.username.view(), display_name, call.context));
}

}  // namespace tolvane::platform
