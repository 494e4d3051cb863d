#pragma once
// SHA-256 digests of secrets (passwords, canonical item texts) as keys of the
// analysis's sets: each one is wiped when it is released, wherever it lives.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "support/crypto/hash.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::security {

struct SecretDigest {
  crypto::Sha256Digest bytes{};

  SecretDigest() noexcept = default;
  explicit SecretDigest(const crypto::Sha256Digest& digest) noexcept : bytes(digest) {}
  // The digest of the text's UTF-8 bytes, read where the text lies.
  static SecretDigest of(std::string_view text, crypto::Sha256Hasher& hash) {
    return SecretDigest(hash(as_bytes(text)));
  }

  SecretDigest(const SecretDigest&) noexcept = default;
  SecretDigest& operator=(const SecretDigest&) noexcept = default;
  ~SecretDigest() { secure_wipe(bytes.data(), bytes.size()); }

  // Every byte is compared, whatever the first difference.
  friend bool operator==(const SecretDigest& a, const SecretDigest& b) noexcept {
    std::uint8_t difference = 0;
    for (std::size_t i = 0; i < a.bytes.size(); ++i) difference |= static_cast<std::uint8_t>(a.bytes[i] ^ b.bytes[i]);
    return difference == 0;
  }
};

// The digest's own first bytes: SHA-256 output is already uniform.
struct SecretDigestHash {
  std::size_t operator()(const SecretDigest& digest) const noexcept {
    std::size_t h = 0;
    std::memcpy(&h, digest.bytes.data(), sizeof h);
    return h;
  }
};

}  // namespace tolvane::security
