// The P-256 DER readers on arbitrary bytes: a public key (SubjectPublicKeyInfo)
// and a private key (PKCS#8). A private key that is accepted is written back in
// the library's own form, which must read again as the same scalar.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "support/crypto/p256.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  (void)tolvane::crypto::parse_p256_public_key(bytes);

  auto key = tolvane::crypto::parse_p256_private_key(bytes);
  if (!key.ok()) return 0;
  auto written = tolvane::crypto::encode_p256_private_key(key.value());
  if (!written.ok() || written.value().size() != tolvane::crypto::kP256Pkcs8Size) std::abort();
  auto again = tolvane::crypto::parse_p256_private_key({written.value().data(), written.value().size()});
  if (!again.ok()) std::abort();
  const auto a = key.value().scalar();
  const auto b = again.value().scalar();
  if (!std::equal(a.begin(), a.end(), b.begin(), b.end())) std::abort();
  return 0;
}
