#include "platform/request_envelope.hpp"

#include <array>
#include <limits>
#include <utility>

namespace tolvane::platform {

namespace {

enum Field : std::size_t { kVersion, kRequestId, kOperation, kPayload, kFieldCount };

constexpr std::array<std::string_view, kFieldCount> kFieldNames = {"protocolVersion", "requestId", "operation",
                                                                   "payload"};

class EnvelopeReader final : public JsonRecordVisitor {
 public:
  explicit EnvelopeReader(RequestEnvelope& out) : out_(out) {}

  Status<JsonReadError> on_begin(JsonRecordForm form) override {
    form_ = form;
    return ok_value;
  }

  Result<JsonMemberAction, JsonReadError> on_member(std::string_view name) override {
    std::size_t field = 0;
    while (field < kFieldCount && kFieldNames[field] != name) ++field;
    if (field == kFieldCount) return fail(JsonReadError::UnknownName);
    if (seen_[field]) return fail(JsonReadError::RepeatedName);
    pending_ = field;
    return JsonMemberAction::Read;
  }

  Status<JsonReadError> on_value(JsonValue value) override {
    std::size_t field = pending_;
    if (form_ == JsonRecordForm::Array) {
      if (elements_ == kFieldCount) return fail(JsonReadError::WrongShape);
      field = elements_++;
    }
    seen_[field] = true;
    return store(field, std::move(value));
  }

  Status<JsonReadError> on_end() override {
    const bool complete = seen_[kVersion] && seen_[kRequestId] && seen_[kOperation];
    if (!complete)
      return fail(form_ == JsonRecordForm::Array ? JsonReadError::WrongShape : JsonReadError::MissingMember);
    return ok_value;
  }

 private:
  Status<JsonReadError> store(std::size_t field, JsonValue value) {
    switch (field) {
      case kVersion: {
        // An integer written as digits only; fractions, exponents, signs and
        // values beyond 32 bits are refused.
        const std::uint64_t* version = value.as_unsigned();
        if (version == nullptr || *version > std::numeric_limits<std::uint32_t>::max()) {
          return fail(JsonReadError::WrongKind);
        }
        out_.protocol_version = static_cast<std::uint32_t>(*version);
        return ok_value;
      }
      case kRequestId:
      case kOperation: {
        SecureString* text = value.as_string();
        if (text == nullptr) return fail(JsonReadError::WrongKind);
        (field == kRequestId ? out_.request_id : out_.operation) = std::move(*text);
        return ok_value;
      }
      default: out_.payload = std::move(value); return ok_value;
    }
  }

  RequestEnvelope& out_;
  JsonRecordForm form_ = JsonRecordForm::Object;
  std::array<bool, kFieldCount> seen_{};
  std::size_t pending_ = 0;
  std::size_t elements_ = 0;
};

constexpr bool is_request_id_byte(unsigned char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

}  // namespace

Result<RequestEnvelope, JsonReadError> parse_request_envelope(std::string_view text) {
  RequestEnvelope envelope;
  EnvelopeReader reader(envelope);
  Status<JsonReadError> read = read_json_record(text, reader);
  if (!read) return fail(read.error());
  return envelope;
}

bool is_valid_request_id(std::string_view id) noexcept {
  if (id.empty() || id.size() > 128) return false;
  for (char c : id) {
    if (!is_request_id_byte(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace tolvane::platform
