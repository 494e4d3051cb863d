#include "platform/opaque_token.hpp"

#include <array>
#include <cstdint>

#include "platform/internal_fault.hpp"
#include "platform/test_seams.hpp"
#include "support/codec.hpp"
#include "support/crypto/hash.hpp"
#include "support/random.hpp"

namespace tolvane::platform {

SecureString draw_opaque_token() {
  std::array<std::uint8_t, kOpaqueTokenBytes> bytes{};
  bool broken = false;
  TOLVANE_TEST_SEAM(broken = test_seams::random_source_broken();)
  const bool drawn = !broken && random_fill(bytes);
  if (!drawn) raise_internal_fault("the random source failed");
  SecureString token = base64url_encode_secret(bytes);
  secure_wipe(bytes.data(), bytes.size());
  return token;
}

bool tokens_equal(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && crypto::constant_time_equal(as_bytes(a), as_bytes(b));
}

}  // namespace tolvane::platform
