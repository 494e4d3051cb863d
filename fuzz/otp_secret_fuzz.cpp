// One-time-code secrets: any text normalises and decodes without a fault, and
// the key never depends on letter case or on spaces and hyphens put between
// the characters. The first input byte steers where the variant adds them.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "authenticators/otp_secret.hpp"
#include "authenticators/totp.hpp"

using namespace tolvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t steer = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  const auto key = authenticators::decode_otp_secret(authenticators::normalize_otp_secret(text).view());

  // The variant: ASCII letters case-swapped, and after ASCII characters a
  // space, a hyphen, a tab or nothing, chosen by the steering bits in turn.
  std::string variant;
  unsigned turn = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 'a' && byte <= 'z') {
      variant += static_cast<char>(byte - 32);
    } else if (byte >= 'A' && byte <= 'Z') {
      variant += static_cast<char>(byte + 32);
    } else {
      variant += c;
    }
    if (byte < 0x80) {
      static constexpr const char* kFill[] = {"", " ", "-", "\t"};
      variant += kFill[(steer >> (2 * (turn++ % 4))) & 3];
    }
  }
  const auto variant_key = authenticators::decode_otp_secret(authenticators::normalize_otp_secret(variant).view());
  if (key.has_value() != variant_key.has_value()) std::abort();
  if (key && *key != *variant_key) std::abort();

  // The whole code path on the same secret.
  JsonObject config;
  config.set("secret", text);
  config.set("algorithm", (steer & 1) != 0 ? "SHA512" : "SHA1");
  const auto code = authenticators::generate_totp_code(JsonValue(std::move(config)), ~std::uint64_t{0} - steer);
  if (code.ok() != key.has_value()) std::abort();
  return 0;
}
