#include "core/vault/device_enrollment.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "core/shared/core_texts.hpp"
#include "core/vault/device_grant.hpp"
#include "core/vault/key_hierarchy.hpp"
#include "core/vault/manifest.hpp"
#include "core/vault/reopening_bound.hpp"
#include "core/vault/vault_structure.hpp"
#include "support/codec.hpp"
#include "support/crypto/hash.hpp"
#include "support/crypto/p256.hpp"
#include "support/time.hpp"

namespace tolvane::core {
namespace {

constexpr std::string_view kEnrollmentKind = "tolvane-device-enrollment-request";
constexpr std::size_t kIdentifierSize = 16;
constexpr std::size_t kFingerprintBytes = 15;
constexpr std::size_t kFingerprintGroup = 5;

CoreError invalid_request() { return CoreError::invalid_input(texts::kInvalidDeviceEnrollmentRequest); }

bool decodes_to_identifier(std::string_view text) {
  const std::optional<SecureBytes> bytes = base64url_decode(text);
  return bytes && bytes->size() == kIdentifierSize;
}

DeviceDescriptor descriptor_of(const DeviceEnrollmentRequestV1& request) {
  return {request.device_id.clone(), request.device_created_at.clone(), request.encryption_public_key.clone(),
          request.signing_public_key.clone()};
}

// Step 9: the request's times against now, each to the nanosecond written.
bool window_holds(std::string_view requested_at, std::string_view expires_at, std::string_view device_created_at,
                  std::string_view now) {
  const std::optional<PreciseUtcTime> requested = parse_rfc3339_precise(requested_at);
  const std::optional<PreciseUtcTime> expires = parse_rfc3339_precise(expires_at);
  const std::optional<PreciseUtcTime> created = parse_rfc3339_precise(device_created_at);
  const std::optional<PreciseUtcTime> current = parse_rfc3339_precise(now);
  if (!requested || !expires || !created || !current) return false;
  const std::int64_t lifetime = whole_seconds_between(*expires, *requested);
  return lifetime >= 1 && lifetime <= kMaxEnrollmentWindowSeconds &&
         whole_seconds_between(*requested, *current) <= kMaxEnrollmentClockAheadSeconds && !(*expires < *current) &&
         whole_seconds_between(*created, *requested) <= kMaxEnrollmentClockAheadSeconds;
}

// Steps 10 to 12: the proof, a strict DER signature by the signing key over
// the SHA-256 of the transcript.
bool proof_verifies(const DeviceEnrollmentRequestV1& request) {
  const std::optional<SecureBytes> spki = base64url_decode(request.signing_public_key.view());
  if (!spki) return false;
  auto key = check_enrollment_public_keys(*spki);
  if (!key) return false;
  const std::optional<SecureBytes> proof = base64url_decode(request.proof.view());
  if (!proof) return false;
  return crypto::verify_p256_sha256_der(*key, enrollment_request_transcript(request), *proof);
}

// Where a grant for `device_id` goes so that the list stays sorted, after any
// equal id (the stable order).
std::size_t sorted_position(const std::vector<DeviceGrantV3>& devices, std::string_view device_id) {
  const auto at = std::upper_bound(devices.begin(), devices.end(), device_id,
                                   [](std::string_view id, const DeviceGrantV3& g) { return id < g.device_id.view(); });
  return static_cast<std::size_t>(at - devices.begin());
}

// Completes a registry change staged in the header's grants: a new manifest
// over the file as it will be once `now` is carried into its updatedAt, then
// `reopening_bound` on the file as it would be handed out. Only when both
// pass are the manifest and updatedAt installed; otherwise the header and
// manifest are as they were (the caller takes its staged grants back).
Status<CoreError> install_registry_change(UnlockedVaultV3& vault, std::string_view now, ReopeningBound reopening_bound,
                                          RandomSource& random) {
  VaultFileV3& file = vault.file;
  SecureString updated_at = later_timestamp(file.header.updated_at.view(), now);
  ManifestHeaderView covered = ManifestHeaderView::of(file.header);
  covered.updated_at = updated_at.view();
  auto manifest = seal_manifest(vault.root_key, covered, file.records, file.attachments, random);
  if (!manifest) return fail(manifest.error());
  std::swap(file.header.updated_at, updated_at);
  std::swap(file.manifest, *manifest);
  if (auto bound = check_reopening_bound(file, reopening_bound); !bound) {
    std::swap(file.header.updated_at, updated_at);
    std::swap(file.manifest, *manifest);
    return fail(std::move(bound).error());
  }
  return ok_value;
}

DeviceGrantV3 revoked_copy(const DeviceGrantV3& grant, std::string_view now) {
  return {grant.device_id.clone(),
          SecureString(std::string_view("revoked")),
          grant.created_at.clone(),
          SecureString(now),
          grant.encryption_public_key.clone(),
          grant.signing_public_key.clone(),
          std::nullopt};
}

}  // namespace

std::vector<std::uint8_t> enrollment_request_transcript(const DeviceEnrollmentRequestV1& request) {
  const std::string version = std::to_string(request.protocol_version);
  return encode_transcript(
      labels::kDeviceEnrollmentRequest,
      {as_bytes(std::string_view(version)), as_bytes(request.vault_id.view()), as_bytes(request.request_id.view()),
       as_bytes(request.requested_at.view()), as_bytes(request.expires_at.view()), as_bytes(request.device_id.view()),
       as_bytes(request.device_created_at.view()), as_bytes(request.encryption_public_key.view()),
       as_bytes(request.signing_public_key.view())});
}

SecureString enrollment_fingerprint(const DeviceEnrollmentRequestV1& request) {
  const crypto::Sha256Digest digest = crypto::sha256(enrollment_request_transcript(request));
  const std::string encoded = base64url_encode(ByteSpan(digest.data(), kFingerprintBytes));
  SecureString out;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (i != 0 && i % kFingerprintGroup == 0) out.append("-");
    const char c = encoded[i];
    const char upper = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    out.append(std::string_view(&upper, 1));
  }
  return out;
}

Result<DeviceEnrollmentReview, CoreError> verify_enrollment_request(std::string_view code, std::string_view vault_id,
                                                                    std::string_view now) {
  if (code.size() < kEnrollmentCodePrefix.size() || code.size() > kMaxEnrollmentCodeSize ||
      !code.starts_with(kEnrollmentCodePrefix)) {
    return fail(invalid_request());
  }
  const std::optional<SecureBytes> json = base64url_decode(code.substr(kEnrollmentCodePrefix.size()));
  if (!json) return fail(invalid_request());
  auto request = parse_enrollment_request(std::string_view(reinterpret_cast<const char*>(json->data()), json->size()));
  if (!request) return fail(invalid_request());
  if (request->kind.view() != kEnrollmentKind || request->protocol_version != 1 ||
      request->vault_id.view() != vault_id || !decodes_to_identifier(request->vault_id.view()) ||
      !decodes_to_identifier(request->request_id.view())) {
    return fail(invalid_request());
  }
  DeviceDescriptor device = descriptor_of(*request);
  if (!check_enrollment_device_keys(device)) return fail(invalid_request());
  if (!window_holds(request->requested_at.view(), request->expires_at.view(), request->device_created_at.view(), now) ||
      !proof_verifies(*request)) {
    return fail(invalid_request());
  }
  SecureString fingerprint = enrollment_fingerprint(*request);
  return DeviceEnrollmentReview{std::move(*request), std::move(device), std::move(fingerprint)};
}

Result<bool, CoreError> approve_enrollment(UnlockedVaultV3& vault, const DeviceDescriptor& device, std::string_view now,
                                           ReopeningBound reopening_bound, RandomSource& random) {
  if (auto checked = check_enrollment_device_keys(device); !checked) return fail(std::move(checked).error());
  if (!parse_rfc3339(now)) return fail(invalid_request());
  std::vector<DeviceGrantV3>& devices = vault.file.header.devices;
  if (const DeviceGrantV3* known = find_device_grant_by_id(devices, device.device_id.view())) {
    if (known->status.view() == "active" &&
        known->encryption_public_key.view() == device.encryption_public_key.view() &&
        known->signing_public_key.view() == device.signing_public_key.view()) {
      return false;
    }
    return fail(CoreError::invalid_input(texts::kDeviceCannotBeReEnrolled));
  }
  if (devices.size() >= kMaxDeviceGrants) return fail(CoreError::invalid_input(texts::kDeviceRegistryFull));

  auto grant = grant_root_key_to_device(vault.root_key, vault.vault_id.view(), device, random);
  if (!grant) return fail(grant.error());

  // Staged in place: the grant at its sorted place while the manifest is
  // sealed over it, taken out again if sealing or the bound fails.
  const std::size_t position = sorted_position(devices, device.device_id.view());
  devices.insert(devices.begin() + static_cast<std::ptrdiff_t>(position), std::move(*grant));
  if (auto installed = install_registry_change(vault, now, reopening_bound, random); !installed) {
    devices.erase(devices.begin() + static_cast<std::ptrdiff_t>(position));
    return fail(std::move(installed).error());
  }
  return true;
}

Result<bool, CoreError> revoke_device(UnlockedVaultV3& vault, std::string_view device_id, std::string_view now,
                                      ReopeningBound reopening_bound, RandomSource& random) {
  std::vector<DeviceGrantV3>& devices = vault.file.header.devices;
  const DeviceGrantV3* first = find_device_grant_by_id(devices, device_id);
  if (first == nullptr) return fail(CoreError::invalid_input(texts::kDeviceGrantNotFound));
  if (first->status.view() == "revoked") return false;

  // Revoking the session's own device: its successor is made and granted
  // before anything changes. Its grant is added without a registry check of
  // its own, so the limit is checked here, before any key work.
  const bool own_device = device_id == vault.device_identity.device_id.view();
  std::optional<DeviceIdentity> successor;
  std::optional<DeviceGrantV3> successor_grant;
  if (own_device) {
    if (devices.size() >= kMaxDeviceGrants) return fail(CoreError::invalid_input(texts::kDeviceRegistryFull));
    auto identity = generate_device_identity(now, random);
    if (!identity) return fail(identity.error());
    auto grant =
        grant_root_key_to_device(vault.root_key, vault.vault_id.view(), device_descriptor_of(*identity), random);
    if (!grant) return fail(grant.error());
    successor.emplace(std::move(*identity));
    successor_grant.emplace(std::move(*grant));
  }

  // Staged in place: each grant of the id is moved aside and replaced by its
  // revoked form, the successor's grant goes to its sorted place; a failed
  // seal or a file past the bound puts everything back.
  std::vector<std::pair<std::size_t, DeviceGrantV3>> aside;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (devices[i].device_id.view() != device_id) continue;
    DeviceGrantV3 revoked = revoked_copy(devices[i], now);
    aside.emplace_back(i, std::move(devices[i]));
    devices[i] = std::move(revoked);
  }
  std::size_t successor_position = 0;
  if (successor_grant) {
    successor_position = sorted_position(devices, successor_grant->device_id.view());
    devices.insert(devices.begin() + static_cast<std::ptrdiff_t>(successor_position), std::move(*successor_grant));
  }
  if (auto installed = install_registry_change(vault, now, reopening_bound, random); !installed) {
    if (successor) devices.erase(devices.begin() + static_cast<std::ptrdiff_t>(successor_position));
    for (auto& [index, grant] : aside) devices[index] = std::move(grant);
    return fail(std::move(installed).error());
  }
  if (successor) {
    // The old identity's secrets are wiped as it is released here.
    DeviceIdentity retired = std::exchange(vault.device_identity, std::move(*successor));
  }
  return true;
}

}  // namespace tolvane::core
