#include "core/vault_file/enrollment_request.hpp"

#include <array>
#include <bitset>

#include "support/crypto/p256.hpp"
#include "support/json/json_reader.hpp"

namespace tolvane::core {

namespace {

constexpr std::array<std::string_view, kEnrollmentRequestMemberCount> kEnrollmentNames{
    "kind",      "protocolVersion", "vaultId",         "requestId",           "requestedAt",
    "expiresAt", "deviceId",        "deviceCreatedAt", "encryptionPublicKey", "signingPublicKey",
    "proof"};
constexpr std::size_t kProtocolVersionIndex = 1;

SecureString& text_member(DeviceEnrollmentRequestV1& r, std::size_t index) {
  switch (index) {
    case 0: return r.kind;
    case 2: return r.vault_id;
    case 3: return r.request_id;
    case 4: return r.requested_at;
    case 5: return r.expires_at;
    case 6: return r.device_id;
    case 7: return r.device_created_at;
    case 8: return r.encryption_public_key;
    case 9: return r.signing_public_key;
    default: return r.proof;
  }
}

// Strict reader: every name must be a member, each member once, all eleven
// present; the array form holds exactly the eleven values in order.
class EnrollmentRequestReader final : public JsonRecordVisitor {
 public:
  DeviceEnrollmentRequestV1 request;

  Status<JsonReadError> on_begin(JsonRecordForm form) override {
    form_ = form;
    return ok_value;
  }

  Result<JsonMemberAction, JsonReadError> on_member(std::string_view name) override {
    const std::optional<std::size_t> index = match_enrollment_request_field(name);
    if (!index) return fail(JsonReadError::UnknownName);
    if (seen_[*index]) return fail(JsonReadError::RepeatedName);
    seen_[*index] = true;
    next_ = *index;
    return JsonMemberAction::Read;
  }

  Status<JsonReadError> on_value(JsonValue value) override {
    if (form_ == JsonRecordForm::Array) {
      if (elements_ == kEnrollmentRequestMemberCount) return fail(JsonReadError::WrongShape);
      next_ = elements_++;
    }
    if (next_ == kProtocolVersionIndex) {
      const std::uint64_t* version = value.as_unsigned();
      if (version == nullptr || *version > 255) return fail(JsonReadError::WrongKind);
      request.protocol_version = static_cast<std::uint8_t>(*version);
      return ok_value;
    }
    SecureString* text = value.as_string();
    if (text == nullptr) return fail(JsonReadError::WrongKind);
    text_member(request, next_) = std::move(*text);
    return ok_value;
  }

  Status<JsonReadError> on_end() override {
    const bool complete = form_ == JsonRecordForm::Array ? elements_ == kEnrollmentRequestMemberCount : seen_.all();
    if (!complete)
      return fail(form_ == JsonRecordForm::Array ? JsonReadError::WrongShape : JsonReadError::MissingMember);
    return ok_value;
  }

 private:
  JsonRecordForm form_ = JsonRecordForm::Object;
  std::bitset<kEnrollmentRequestMemberCount> seen_;
  std::size_t next_ = 0;
  std::size_t elements_ = 0;
};

}  // namespace

std::optional<std::size_t> match_enrollment_request_field(std::string_view name) {
  for (std::size_t i = 0; i < kEnrollmentNames.size(); ++i) {
    if (kEnrollmentNames[i] == name) return i;
  }
  return std::nullopt;
}

Result<DeviceEnrollmentRequestV1, CoreError> parse_enrollment_request(std::string_view bytes) {
  EnrollmentRequestReader reader;
  if (!read_json_record(bytes, reader)) return fail(CoreError::json());
  return std::move(reader.request);
}

JsonValue enrollment_request_to_value(const DeviceEnrollmentRequestV1& request) {
  JsonObject object;
  object.set("kind", JsonValue(request.kind.clone()));
  object.set("protocolVersion", JsonValue(std::uint64_t{request.protocol_version}));
  object.set("vaultId", JsonValue(request.vault_id.clone()));
  object.set("requestId", JsonValue(request.request_id.clone()));
  object.set("requestedAt", JsonValue(request.requested_at.clone()));
  object.set("expiresAt", JsonValue(request.expires_at.clone()));
  object.set("deviceId", JsonValue(request.device_id.clone()));
  object.set("deviceCreatedAt", JsonValue(request.device_created_at.clone()));
  object.set("encryptionPublicKey", JsonValue(request.encryption_public_key.clone()));
  object.set("signingPublicKey", JsonValue(request.signing_public_key.clone()));
  object.set("proof", JsonValue(request.proof.clone()));
  return JsonValue(std::move(object));
}

Result<crypto::P256PublicKey, CoreError> check_enrollment_public_keys(ByteSpan spki) {
  return crypto::parse_p256_public_key(spki);
}

}  // namespace tolvane::core
