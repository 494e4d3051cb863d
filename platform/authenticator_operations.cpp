// One-time codes and the password generator.
#include <optional>
#include <string_view>

#include "authenticators/password_generator.hpp"
#include "authenticators/totp.hpp"
#include "platform/operation_handlers.hpp"
#include "support/api_errors.hpp"

namespace tolvane::platform {

namespace {

std::optional<std::uint64_t> totp_seconds(const ServiceContext& context, std::optional<std::uint64_t> requested) {
  if (requested) return requested;
  // The request's one clock reading, taken before any lock.
  if (context.now.unix_ms < 0) return std::nullopt;
  return static_cast<std::uint64_t>(context.now.unix_ms / 1000);
}

}  // namespace

Result<JsonValue, ApiError> handle_totp_generate(TotpGeneratePayload& p, LockedCall& call) {
  const std::optional<std::uint64_t> at = totp_seconds(call.context, p.atUnixSeconds);
  // A clock before 1970 is a fault of the request, answered without
  // unwinding through the held lock.
  if (!at) return fail(api_errors::bridge_failed);
  std::optional<std::string_view> totp_id;
  if (p.totpId) totp_id = p.totpId->view();
  return authenticators::generate_item_totp(call.session->document().items, p.itemId.view(), totp_id, *at);
}

Result<JsonValue, ApiError> handle_totp_generate_raw(RawTotpGeneratePayload& p, const ServiceContext& context) {
  const std::optional<std::uint64_t> at = totp_seconds(context, p.atUnixSeconds);
  if (!at) return fail(api_errors::bridge_failed);
  return authenticators::generate_totp_code(p.totp, *at);
}

Result<JsonValue, ApiError> handle_generator_generate(GeneratorPayload& p, const ServiceContext& context) {
  return authenticators::generate_password(p.options, context.random);
}

}  // namespace tolvane::platform
