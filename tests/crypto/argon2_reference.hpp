#pragma once
// Argon2 computed by Debian's python3-argon2, as the reference our derivation
// is checked against.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "crypto/outside_tool.hpp"
#include "crypto/test_hex.hpp"
#include "support/crypto/argon2.hpp"

namespace tolvane::test {

// The 32-byte hash in lower-case hex, or nothing when python3-argon2 is missing.
inline std::optional<std::string> python_argon2_hex(std::span<const std::uint8_t> password,
                                                    std::span<const std::uint8_t> salt, const crypto::Argon2Params& p) {
  return run_python(
      "from argon2.low_level import hash_secret_raw, Type\n"
      "print(hash_secret_raw(bytes.fromhex('" +
      tohex(password) + "'), bytes.fromhex('" + tohex(salt) + "'), time_cost=" + std::to_string(p.iterations) +
      ", memory_cost=" + std::to_string(p.memory_kib) + ", parallelism=" + std::to_string(p.lanes) +
      ", hash_len=32, type=Type." + (p.variant == crypto::Argon2Variant::Argon2d ? "D" : "ID") +
      ", version=" + std::to_string(p.version) + ").hex())\n");
}

}  // namespace tolvane::test
