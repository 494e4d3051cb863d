// The operations on the devices allowed to open a vault: listing the
// registry, reviewing and approving an enrollment code, revoking a device.
// Approval and revocation change the session's vault file, not its document:
// they raise the revision themselves, and only after the change succeeded.
#include <algorithm>
#include <string>

#include "core/vault/device_enrollment.hpp"
#include "core/vault/device_grant.hpp"
#include "platform/error_catalogue.hpp"
#include "platform/operation_handlers.hpp"
#include "platform/vault_summary.hpp"
#include "support/time.hpp"

namespace tolvane::platform {
namespace {

// The time handed to the vault cryptography: only the fraction digits
// needed, offset +00:00.
std::string now_text(const LockedCall& call) { return format_rfc3339_offset(call.context.now); }

// An active grant for the descriptor's id with both of its keys; the
// root-key grant is not looked at.
bool find_active_grant_for_descriptor(std::span<const core::DeviceGrantV3> grants,
                                      const core::DeviceDescriptor& device) {
  // The id alone is not enough: an active grant with the same id but a different signing key does
  // not match, so an approval goes on to approve_enrollment instead of answering that nothing
  // changed. A revoked grant with the same keys does not match either, and an empty registry gives
  // false.
  return std::any_of(grants.begin(), grants.end(), [&](const core::DeviceGrantV3& g) {
    return g.device_id.view() == device.device_id.view() && g.status.view() == "active" &&
           g.encryption_public_key.view() == device.encryption_public_key.view() &&
           g.signing_public_key.view() == device.signing_public_key.view();
  });
}

JsonValue write_device_descriptor(const core::DeviceDescriptor& device) {
  JsonObject out;
  out.set("deviceId", JsonValue(device.device_id.clone()));
  out.set("createdAt", JsonValue(device.created_at.clone()));
  out.set("encryptionPublicKey", JsonValue(device.encryption_public_key.clone()));
  out.set("signingPublicKey", JsonValue(device.signing_public_key.clone()));
  return JsonValue(std::move(out));
}

JsonValue write_enrollment_request(const core::DeviceEnrollmentRequestV1& request) {
  return core::enrollment_request_to_value(request);
}

// Consumes the review.
JsonValue write_device_enrollment_review(core::DeviceEnrollmentReview&& review) {
  JsonObject out;
  out.set("request", write_enrollment_request(review.request));
  out.set("publicIdentity", write_device_descriptor(review.public_identity));
  out.set("fingerprint", JsonValue(std::move(review.fingerprint)));
  return JsonValue(std::move(out));
}

// Checks the code against the id of the vault open in this session and the time passed in. Review
// and approval both come through here, so an approval verifies the code itself and does not rely
// on an earlier review call.
Result<core::DeviceEnrollmentReview, ApiError> review_code(const DeviceEnrollmentReviewPayload& payload,
                                                           const LockedCall& call, std::string_view now) {
  auto review =
      core::verify_enrollment_request(payload.enrollmentCode.view(), call.session->unlocked().vault_id.view(), now);
  if (!review) return fail(map_vault_error(std::move(review).error()));
  return std::move(*review);
}

// The summary is taken from the session as it stands, so a caller that raises the revision must do
// so before calling this.
JsonValue changed_reply(bool changed, const VaultSession& session) {
  JsonObject result;
  result.set("changed", changed);
  result.set("summary", vault_summary_of(session));
  return JsonValue(std::move(result));
}

}  // namespace

// `deviceEnrollment.request` and `deviceEnrollment.unlock`: prompt-free device
// grants are refused, whatever the request holds.
Result<JsonValue, ApiError> handle_prompt_free_device_grant(std::monostate&, const ServiceContext&) {
  return fail(api_errors::user_verification_required);
}

Result<JsonValue, ApiError> handle_device_enrollment_list(SessionPayload&, LockedCall& call) {
  const UnlockedVault& unlocked = call.session->unlocked();
  JsonArray devices;
  devices.reserve(unlocked.file.header.devices.size());
  // Grants are listed whatever their status, so a revoked device still appears; the host tells
  // them apart by the grant's own fields.
  for (const core::DeviceGrantV3& grant : unlocked.file.header.devices) {
    devices.push_back(core::device_grant_to_value(grant));
  }
  JsonObject result;
  // Cloned, not moved: the identity belongs to the open session, which goes on using it after this
  // reply.
  result.set("currentDeviceId", JsonValue(unlocked.device_identity.device_id.clone()));
  result.set("devices", JsonValue(std::move(devices)));
  return JsonValue(std::move(result));
}

// Reads only: the session is left as it was and no revision is raised, so the same code can be
// reviewed and then approved.
Result<JsonValue, ApiError> handle_device_enrollment_review(DeviceEnrollmentReviewPayload& payload, LockedCall& call) {
  auto review = review_code(payload, call, now_text(call));
  if (!review) return fail(review.error());
  return write_device_enrollment_review(std::move(*review));
}

Result<JsonValue, ApiError> handle_device_enrollment_approve(DeviceEnrollmentReviewPayload& payload, LockedCall& call) {
  VaultSession& session = *call.session;
  // One time text serves both the check of the code and the approval, so the two steps cannot
  // disagree about the moment.
  const std::string now = now_text(call);
  auto review = review_code(payload, call, now);
  if (!review) return fail(review.error());
  bool changed = false;
  // Approving a device that already holds an active grant with the same keys skips the whole
  // block. The reply then has changed false with the fingerprint and summary, and it succeeds even
  // where the revision could not rise.
  if (!find_active_grant_for_descriptor(session.unlocked().file.header.devices, review->public_identity)) {
    // Asked before the approval because approve_enrollment works on the unlocked vault itself. If
    // the check came afterwards, a refusal would leave the vault file changed under its old
    // revision.
    if (auto can_rise = check_revision_can_rise(session); !can_rise) return fail(can_rise.error());
    auto approved = core::approve_enrollment(session.unlocked(), review->public_identity, now,
                                             call.context.reopening_bound, call.context.random);
    if (!approved) return fail(map_vault_error(std::move(approved).error()));
    changed = *approved;
    // Success and change are separate answers: approve_enrollment may succeed with false, and then
    // the revision stays where it is. For example, a session at revision 7 that gets false still
    // answers from revision 7.
    if (changed) raise_session_revision(session);
  }
  JsonObject result;
  result.set("changed", changed);
  result.set("fingerprint", JsonValue(std::move(review->fingerprint)));
  result.set("summary", vault_summary_of(session));
  return JsonValue(std::move(result));
}

// Revokes by id, with the same order as approval: see whether there is anything to do, make sure
// the revision can rise, change the vault, then raise the revision.
Result<JsonValue, ApiError> handle_device_enrollment_revoke(DeviceRevokePayload& payload, LockedCall& call) {
  VaultSession& session = *call.session;
  const core::DeviceGrantV3* grant =
      core::find_device_grant_by_id(session.unlocked().file.header.devices, payload.deviceId.view());
  // A device already revoked is answered with changed false, so repeating the call does no harm
  // and needs no room in the revision. An id with no grant is not decided here: the null pointer
  // falls through and core::revoke_device gives the answer. The pointer looks into the session's
  // registry and is not used once the revocation has run.
  if (grant != nullptr && grant->status.view() == "revoked") return changed_reply(false, session);
  if (auto can_rise = check_revision_can_rise(session); !can_rise) return fail(can_rise.error());
  auto revoked = core::revoke_device(session.unlocked(), payload.deviceId.view(), now_text(call),
                                     call.context.reopening_bound, call.context.random);
  if (!revoked) return fail(map_vault_error(std::move(revoked).error()));
  // Raised before changed_reply runs, so the summary in the reply describes the session after the
  // revocation.
  if (*revoked) raise_session_revision(session);
  return changed_reply(*revoked, session);
}

}  // namespace tolvane::platform
