/*
 * Computes a time-based code from a JSON configuration, which the caller supplies or which is
 * looked up in a vault item. The item form chooses one configuration, passes it to
 * generate_totp_code and adds the item id to a successful result. The code itself comes from
 * decoding the secret, checking the settings, computing a MAC over the number of the time step and
 * cutting it down to decimal digits. Nothing is kept between calls, so the same configuration and
 * time give the same code.
 */
#include "authenticators/totp.hpp"

#include <array>

#include "authenticators/otp_secret.hpp"
#include "support/api_errors.hpp"
#include "support/crypto/mac.hpp"
#include "support/time.hpp"

namespace tolvane::authenticators {
namespace {

// A member that counts only as a non-negative JSON integer; anything else
// (a text, a fraction, 8.0, -0, a number past 2^64-1) takes the default.
std::uint64_t unsigned_member(const JsonObject& config, std::string_view name, std::uint64_t fallback) {
  const JsonValue* member = config.find(name);
  const std::uint64_t* value = member != nullptr ? member->as_unsigned() : nullptr;
  return value != nullptr ? *value : fallback;
}

std::optional<crypto::HashKind> algorithm_of(const JsonObject& config) {
  const JsonValue* member = config.find("algorithm");
  const SecureString* name = member != nullptr ? member->as_string() : nullptr;
  // A missing or non-text algorithm means SHA-1, but an unknown text is refused. The match is
  // exact, so "sha256" is refused too.
  if (name == nullptr) return crypto::HashKind::Sha1;
  if (name->view() == "SHA1") return crypto::HashKind::Sha1;
  if (name->view() == "SHA256") return crypto::HashKind::Sha256;
  if (name->view() == "SHA512") return crypto::HashKind::Sha512;
  return std::nullopt;
}

// The last `digits` decimal digits of the MAC's dynamic truncation.
SecureString truncate_to_code(const SecureBytes& mac, std::uint64_t digits) {
  // The offset is 0 to 15, so the last byte read is at most at index 18, within even the 20 bytes
  // of a SHA-1 MAC. Clearing the top bit below keeps the number under 2^31.
  const std::size_t offset = mac.back() & 0x0Fu;
  const std::uint32_t number = (std::uint32_t{mac[offset]} & 0x7Fu) << 24 | std::uint32_t{mac[offset + 1]} << 16 |
                               std::uint32_t{mac[offset + 2]} << 8 | std::uint32_t{mac[offset + 3]};
  SecureString code(digits, '0');
  std::uint32_t rest = number;
  // Fills from the right and keeps leading zeros: 1200004711 with six digits becomes "004711".
  for (std::size_t i = code.size(); i-- > 0; rest /= 10) code[i] = static_cast<char>('0' + rest % 10);
  return code;
}

// The first element of `list` whose `id` member is the text `id`; elements
// that are not objects are passed over.
const JsonValue* first_with_id(const JsonArray& list, std::string_view id) {
  for (const JsonValue& element : list) {
    const JsonValue* member = element.find("id");
    const SecureString* text = member != nullptr ? member->as_string() : nullptr;
    if (text != nullptr && text->view() == id) return &element;
  }
  return nullptr;
}

// The result owns a copy, independent of the configuration; an absent member becomes JSON null.
JsonValue copy_or_null(const JsonValue* value) { return value != nullptr ? value->clone() : JsonValue(nullptr); }

}  // namespace

std::optional<std::uint64_t> totp_time(std::optional<std::uint64_t> requested) noexcept {
  return requested ? requested : current_unix_seconds();
}

Result<JsonValue, ApiError> generate_totp_code(const JsonValue& config, std::uint64_t at_unix_seconds) {
  const JsonObject* object = config.as_object();
  if (object == nullptr) return fail(api_errors::invalid_totp_config);

  const JsonValue* secret_member = object->find("secret");
  const SecureString* secret = secret_member != nullptr ? secret_member->as_string() : nullptr;
  if (secret == nullptr) return fail(api_errors::invalid_totp_secret);
  // The normalized text is a temporary that lives until the end of this statement, long enough for
  // the decoding to read its view.
  const std::optional<SecureBytes> key = decode_otp_secret(normalize_otp_secret(secret->view()).view());
  if (!key) return fail(api_errors::invalid_totp_secret);

  const std::uint64_t digits = unsigned_member(*object, "digits", 6);
  const std::uint64_t period = unsigned_member(*object, "period", 30);
  // Defaults apply before this check: a `digits` given as the text "8" counts as 6 and passes,
  // while the integer 7 is refused.
  if ((digits != 6 && digits != 8) || (period != 30 && period != 60)) return fail(api_errors::invalid_totp_config);

  // At T = 59 with period 30 the counter is 1 and 29 seconds have passed, leaving 1; at T = 60 the
  // counter is 2 with 30 left. The remaining time is thus never 0.
  const std::uint64_t counter = at_unix_seconds / period;
  const std::uint64_t into_step = at_unix_seconds % period;

  const std::optional<crypto::HashKind> algorithm = algorithm_of(*object);
  if (!algorithm) return fail(api_errors::invalid_totp_algorithm);

  std::array<std::uint8_t, 8> message{};
  // The counter goes in most significant byte first: counter 1 is seven zero bytes, then 1.
  for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<std::uint8_t>(counter >> (56 - 8 * i));
  const Result<SecureBytes, CoreError> mac = crypto::hmac(*algorithm, *key, message);
  if (!mac) return fail(api_errors::bridge_failed);

  // Built in name order, with room for the item form's `itemId`.
  JsonObject::Members members;
  members.reserve(7);
  members.emplace_back("code", truncate_to_code(*mac, digits));
  members.emplace_back("generatedAtUnixSeconds", at_unix_seconds);
  members.emplace_back("label", copy_or_null(object->find("label")));
  members.emplace_back("period", period);
  members.emplace_back("remainingSeconds", period - into_step);
  members.emplace_back("totpId", copy_or_null(object->find("id")));
  JsonObject result = JsonObject::from_members(std::move(members));
  return JsonValue(std::move(result));
}

Result<JsonValue, ApiError> generate_item_totp(const JsonArray& items, std::string_view item_id,
                                               std::optional<std::string_view> totp_id, std::uint64_t at_unix_seconds) {
  const JsonValue* found = first_with_id(items, item_id);
  const JsonObject* item = found != nullptr ? found->as_object() : nullptr;
  // Only the first item with this id is judged; if it is deleted, a later one with the same id is
  // not tried.
  if (item == nullptr || item->contains("deletedAt")) return fail(api_errors::item_not_found);

  const JsonValue* totps_member = item->find("totps");
  const JsonArray* totps = totps_member != nullptr ? totps_member->as_array() : nullptr;
  const JsonValue* config = nullptr;
  // An explicit id is looked up in `totps` alone, with no fallback to the first element or to
  // `totp`. Without an id, an empty `totps` counts as a missing one.
  if (totp_id) {
    if (totps != nullptr) config = first_with_id(*totps, *totp_id);
  } else if (totps != nullptr && !totps->empty()) {
    config = &totps->front();
  } else {
    config = item->find("totp");
  }
  if (config == nullptr) return fail(api_errors::totp_not_found);

  Result<JsonValue, ApiError> code = generate_totp_code(*config, at_unix_seconds);
  if (code) code->as_object()->set("itemId", item_id);
  return code;
}

}  // namespace tolvane::authenticators
