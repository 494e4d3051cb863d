/*
 * Reads and writes the device enrollment request through one constexpr member table, so parsing,
 * name lookup and JSON output share the same names and order. The position of an entry in the
 * table is also the index that the name lookup returns.
 */
#include "core/vault_file/enrollment_request.hpp"

#include "support/crypto/p256.hpp"
#include "support/json/value_record.hpp"

namespace tolvane::core {

namespace {

using Request = DeviceEnrollmentRequestV1;
using namespace value_member;

// Builds a table entry for a text member from its member pointer, which fixes the reader and the
// writer at compile time.
template <auto M>
constexpr ValueMember<Request> text_member(std::string_view name) {
  return {name, true, read_text<M>, always<Request>, text_value<M>};
}

// Keep this order: it sets the indexes and the order of the array form. 255 is the largest value
// the one-byte protocol_version can hold.
constexpr ValueMember<Request> kRequestMembers[] = {
    text_member<&Request::kind>("kind"),
    {"protocolVersion", true, [](JsonValue& v, Request& r) { return take_unsigned(v, r.protocol_version, 255); },
     always<Request>, [](const Request& r) { return JsonValue(std::uint64_t{r.protocol_version}); }},
    text_member<&Request::vault_id>("vaultId"),
    text_member<&Request::request_id>("requestId"),
    text_member<&Request::requested_at>("requestedAt"),
    text_member<&Request::expires_at>("expiresAt"),
    text_member<&Request::device_id>("deviceId"),
    text_member<&Request::device_created_at>("deviceCreatedAt"),
    text_member<&Request::encryption_public_key>("encryptionPublicKey"),
    text_member<&Request::signing_public_key>("signingPublicKey"),
    text_member<&Request::proof>("proof"),
};

// Every name must be a member, each member once, all eleven present; the
// array form holds exactly the eleven values in order.
constexpr auto kRequest = describe_values(kMessageNames, kEnrollmentRequestMemberCount, kRequestMembers);
// The lookup below takes an index equal to this count as "not found", so a table that outgrew the
// constant would hide a real member.
static_assert(kRequest.members.size() == kEnrollmentRequestMemberCount);

}  // namespace

std::optional<std::size_t> match_enrollment_request_field(std::string_view name) {
  const std::size_t index = member_index(kRequest, name);
  if (index == kEnrollmentRequestMemberCount) return std::nullopt;
  return index;
}

Result<DeviceEnrollmentRequestV1, CoreError> parse_enrollment_request(std::string_view bytes) {
  DeviceEnrollmentRequestV1 request;
  // The partly read request is local and is dropped on failure.
  if (!read_described_text(bytes, kRequest, request)) return fail(CoreError::json());
  return request;
}

JsonValue enrollment_request_to_value(const DeviceEnrollmentRequestV1& request) {
  return described_to_value(request, kRequest);
}

Result<crypto::P256PublicKey, CoreError> check_enrollment_public_keys(ByteSpan spki) {
  return crypto::parse_p256_public_key(spki);
}

}  // namespace tolvane::core
