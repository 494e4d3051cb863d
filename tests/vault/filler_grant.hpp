#pragma once
// A revoked grant of some long-gone device, to fill a registry: a revoked
// grant is never opened, so its keys and times need only be well formed. Its
// id is 16 bytes of `fill` with the first two taken from `n`, so the grants
// of one fill byte are distinct and sort together.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/vault_file/header_v3.hpp"
#include "support/codec.hpp"

namespace tolvane::test {

inline core::DeviceGrantV3 revoked_filler_grant(std::size_t n, std::uint8_t fill) {
  std::vector<std::uint8_t> id(16, fill);
  id[0] = static_cast<std::uint8_t>(n >> 8);
  id[1] = static_cast<std::uint8_t>(n);
  return {SecureString(base64url_encode(id)),
          SecureString(std::string_view("revoked")),
          SecureString(std::string_view("2026-01-01T00:00:00Z")),
          SecureString(std::string_view("2026-01-01T00:00:01Z")),
          SecureString(std::string_view("e")),
          SecureString(std::string_view("s")),
          std::nullopt};
}

}  // namespace tolvane::test
