#pragma once
// Argon2 (RFC 9106) through libargon2: lanes computed in parallel on threads
// that are joined before the call returns; the memory-hard work area comes from
// the OS layer's zeroed regions and is overwritten with zeros (by libargon2,
// checked here) before it is released.

#include <cstdint>
#include <string_view>

#include "support/crypto/hash.hpp"
#include "support/result.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::crypto {

enum class Argon2Variant { Argon2d, Argon2id };

struct Argon2Params {
  Argon2Variant variant = Argon2Variant::Argon2id;
  std::uint32_t version = 0x13;  // 0x10 or 0x13
  std::uint32_t memory_kib = 0;
  std::uint32_t iterations = 0;
  std::uint32_t lanes = 0;
  // Back the work area with large pages where the OS allows (same result).
  bool huge_pages = true;
};

// libargon2's refusal: its error code and its own message for it.
struct Argon2Error {
  int code = 0;
  std::string_view message;
};

// `output_length` bytes of Argon2 over `password` and `salt`, with the optional
// secret key and associated data of RFC 9106 (empty: none). Parameters outside
// what Argon2 allows (short salt, zero passes or lanes, too little memory per
// lane, ...) give libargon2's error.
Result<SecureBytes, Argon2Error> argon2_hash(const Argon2Params& params, ByteSpan password, ByteSpan salt,
                                             std::size_t output_length, ByteSpan secret = {},
                                             ByteSpan associated_data = {});

}  // namespace tolvane::crypto
