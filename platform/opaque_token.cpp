/*
 * Turns random bytes into token text and compares such texts.
 */
#include "platform/opaque_token.hpp"

#include <array>
#include <cstdint>

#include "platform/internal_fault.hpp"
#include "support/codec.hpp"
#include "support/crypto/hash.hpp"

namespace tolvane::platform {

SecureString draw_opaque_token(RandomSource& random) {
  std::array<std::uint8_t, kOpaqueTokenBytes> bytes{};
  // The raise does not return, so a partly filled buffer never becomes a token.
  if (!random.fill(bytes)) raise_internal_fault("the random source failed");
  SecureString token = base64url_encode_secret(bytes);
  // These bytes are equivalent to the token itself, so the stack copy is wiped.
  secure_wipe(bytes.data(), bytes.size());
  return token;
}

bool tokens_equal(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && crypto::constant_time_equal(as_bytes(a), as_bytes(b));
}

}  // namespace tolvane::platform
