#include "platform/request_envelope.hpp"

#include <limits>
#include <utility>

#include "platform/reopening_bound.hpp"
#include "support/json/value_record.hpp"
#include "support/request_limits.hpp"

namespace tolvane::platform {

namespace {

using namespace value_member;

constexpr ValueMember<RequestEnvelope> kMembers[] = {
    // An integer written as digits only; fractions, exponents, signs and
    // values beyond 32 bits are refused.
    {"protocolVersion", true,
     [](JsonValue& v, RequestEnvelope& e) {
       return take_unsigned(v, e.protocol_version, std::numeric_limits<std::uint32_t>::max());
     }},
    {"requestId", true, read_text<&RequestEnvelope::request_id>},
    {"operation", true, read_text<&RequestEnvelope::operation>},
    {"payload", false,
     [](JsonValue& v, RequestEnvelope& e) {
       e.payload = std::move(v);
       return true;
     }},
};

// Every name declared, each once; the array form may leave out the payload.
constexpr auto kEnvelope = describe_values(kMessageNames, 3, kMembers);
// The reopening bound counts the longest unlock request member by member.
static_assert(counts_every_member(kLongestUnlockEnvelope, kEnvelope.members));

constexpr bool is_request_id_byte(unsigned char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

}  // namespace

Result<RequestEnvelope, JsonReadError> parse_request_envelope(std::string_view text) {
  RequestEnvelope envelope;
  Status<JsonReadError> read = read_described_text(text, kEnvelope, envelope);
  if (!read) return fail(read.error());
  return envelope;
}

bool is_valid_request_id(std::string_view id) noexcept {
  if (id.empty() || id.size() > kMaxRequestIdBytes) return false;
  for (char c : id) {
    if (!is_request_id_byte(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace tolvane::platform
