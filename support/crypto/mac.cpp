#include "support/crypto/mac.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <memory>
#include <stdexcept>

namespace tolvane::crypto {
namespace {

// The HMAC implementation, fetched once per process; the fetched object is
// read-only and shared by every thread.
EVP_MAC* hmac_algorithm() {
  static EVP_MAC* const algorithm = EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr);
  if (algorithm == nullptr) throw std::runtime_error("HMAC is not available");
  return algorithm;
}

const char* digest_name(HashKind hash) noexcept {
  switch (hash) {
    case HashKind::Sha1: return "SHA1";
    case HashKind::Sha256: return "SHA256";
    case HashKind::Sha512: return "SHA512";
  }
  return "SHA256";
}

struct MacContextFree {
  void operator()(EVP_MAC_CTX* context) const noexcept { EVP_MAC_CTX_free(context); }
};

}  // namespace

std::size_t mac_length(HashKind hash) noexcept {
  switch (hash) {
    case HashKind::Sha1: return 20;
    case HashKind::Sha256: return 32;
    case HashKind::Sha512: return 64;
  }
  return 0;
}

SecureBytes hmac(HashKind hash, ByteSpan key, ByteSpan message) {
  // The context holds the padded key; freeing it clears it.
  const std::unique_ptr<EVP_MAC_CTX, MacContextFree> context(EVP_MAC_CTX_new(hmac_algorithm()));
  if (!context) throw std::runtime_error("HMAC context allocation failed");
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(digest_name(hash)), 0),
      OSSL_PARAM_construct_end()};
  // A null key would mean "keep the previous key", so the empty key points at
  // a byte of its own.
  static constexpr std::uint8_t kNoKeyByte = 0;
  const std::uint8_t* key_bytes = key.empty() ? &kNoKeyByte : key.data();
  SecureBytes mac(mac_length(hash));
  std::size_t written = 0;
  if (EVP_MAC_init(context.get(), key_bytes, key.size(), params) != 1 ||
      EVP_MAC_update(context.get(), message.data(), message.size()) != 1 ||
      EVP_MAC_final(context.get(), mac.data(), &written, mac.size()) != 1 || written != mac.size()) {
    throw std::runtime_error("HMAC computation failed");
  }
  return mac;
}

}  // namespace tolvane::crypto
