#pragma once
// The record with which a device asks to join a vault, carried as JSON inside
// an enrollment code. Read strictly: every one of the eleven members is
// required, none may be null, and an unknown or repeated name is refused.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "support/codec.hpp"
#include "support/crypto/p256.hpp"
#include "support/errors.hpp"
#include "support/json/json_value.hpp"
#include "support/result.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::core {

struct DeviceEnrollmentRequestV1 {
  SecureString kind;
  std::uint8_t protocol_version = 0;
  SecureString vault_id;
  SecureString request_id;
  SecureString requested_at;
  SecureString expires_at;
  SecureString device_id;
  SecureString device_created_at;
  SecureString encryption_public_key;
  SecureString signing_public_key;
  SecureString proof;
  friend bool operator==(const DeviceEnrollmentRequestV1&, const DeviceEnrollmentRequestV1&) = default;
};

inline constexpr std::size_t kEnrollmentRequestMemberCount = 11;

// Index of a member name in declaration order (kind 0 ... proof 10).
std::optional<std::size_t> match_enrollment_request_field(std::string_view name);

// Reads the request from the whole of `bytes`: object or eleven-value array,
// then only JSON whitespace. Every failure is the Json kind, without detail.
Result<DeviceEnrollmentRequestV1, CoreError> parse_enrollment_request(std::string_view bytes);

// The eleven members as a JSON object (protocolVersion a number, the rest
// strings).
JsonValue enrollment_request_to_value(const DeviceEnrollmentRequestV1& request);

// One P-256 public key as a DER SubjectPublicKeyInfo (id-ecPublicKey on
// prime256v1, a point on the curve), by the one strict key reader of the
// crypto module. The error carries no text; callers map it to their own.
Result<crypto::P256PublicKey, CoreError> check_enrollment_public_keys(ByteSpan spki);

}  // namespace tolvane::core
