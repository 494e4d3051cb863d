#pragma once
// The libcrypto algorithms the module uses, each looked up once per process
// (libcrypto 3 otherwise searches its providers on every call), and owners
// for libcrypto objects. Only the crypto module's own sources include this.
//
// Objects that held key material are released through libcrypto's own frees,
// which clear it: cipher, MAC and KDF contexts cleanse their key schedules,
// EVP_PKEY and BIGNUM values made from secrets go through the clearing frees.
// No process-wide hook of the library is touched; it may share the process.

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <memory>

namespace tolvane::crypto::libcrypto {

// nullptr when the library cannot provide the algorithm; callers fail then.
const EVP_MD* sha1() noexcept;
const EVP_MD* sha256() noexcept;
const EVP_MD* sha512() noexcept;
EVP_MAC* hmac() noexcept;
EVP_KDF* hkdf() noexcept;
const EVP_CIPHER* aes256_gcm() noexcept;
const EVP_CIPHER* aes256_cbc() noexcept;
const EVP_CIPHER* aes256_ecb() noexcept;
const EVP_CIPHER* chacha20() noexcept;
// The group of P-256.
const EC_GROUP* p256_group() noexcept;

struct Free {
  void operator()(EVP_MD_CTX* p) const noexcept { EVP_MD_CTX_free(p); }
  void operator()(EVP_MAC_CTX* p) const noexcept { EVP_MAC_CTX_free(p); }
  void operator()(EVP_KDF_CTX* p) const noexcept { EVP_KDF_CTX_free(p); }
  void operator()(EVP_CIPHER_CTX* p) const noexcept { EVP_CIPHER_CTX_free(p); }
  void operator()(EVP_PKEY* p) const noexcept { EVP_PKEY_free(p); }
  void operator()(EVP_PKEY_CTX* p) const noexcept { EVP_PKEY_CTX_free(p); }
  void operator()(EC_POINT* p) const noexcept { EC_POINT_free(p); }
  void operator()(BN_CTX* p) const noexcept { BN_CTX_free(p); }
  void operator()(BIGNUM* p) const noexcept { BN_clear_free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

}  // namespace tolvane::crypto::libcrypto
