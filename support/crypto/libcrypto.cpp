/*
 * Gives the crypto module shared pointers to libcrypto's algorithms and to the P-256 group. The
 * statics own these objects, so callers must not free them. A failed lookup is remembered too: the
 * null pointer is returned on every later call without another try.
 */
#include "support/crypto/libcrypto.hpp"

#include <openssl/obj_mac.h>

namespace tolvane::crypto::libcrypto {
// Each algorithm is fetched once, on first use (the initialisation of a
// function-local static is thread-safe), and kept for the life of the process.

const EVP_MD* sha1() noexcept {
  static const EVP_MD* md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  return md;
}
const EVP_MD* sha256() noexcept {
  static const EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}
const EVP_MD* sha512() noexcept {
  static const EVP_MD* md = EVP_MD_fetch(nullptr, "SHA512", nullptr);
  return md;
}
// Not const, because EVP_MAC_CTX_new takes a plain pointer; the same holds for the KDF below.
EVP_MAC* hmac() noexcept {
  static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  return mac;
}
EVP_KDF* hkdf() noexcept {
  static EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  return kdf;
}
const EVP_CIPHER* aes256_gcm() noexcept {
  static const EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  return c;
}
const EVP_CIPHER* aes256_cbc() noexcept {
  static const EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
  return c;
}
const EVP_CIPHER* aes256_ecb() noexcept {
  static const EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "AES-256-ECB", nullptr);
  return c;
}
// The bare stream cipher without a tag, so callers need their own integrity check.
const EVP_CIPHER* chacha20() noexcept {
  static const EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "ChaCha20", nullptr);
  return c;
}
const EC_GROUP* p256_group() noexcept {
  static const EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
  return group;
}

}  // namespace tolvane::crypto::libcrypto
