// The SHA-256 block function's own interface, which libcrypto 3 keeps but
// marks as superseded by the EVP one, is used below (Sha256Hasher says why);
// the mark is lifted before the first libcrypto header is read.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "support/crypto/hash.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/params.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <string_view>
#include <utility>

#include "support/crypto/libcrypto.hpp"
#include "support/crypto/ossl_params.hpp"

namespace tolvane::crypto {
namespace {

using libcrypto::Owned;

// Hashing with a fetched digest fails only when libcrypto cannot allocate.
[[noreturn]] void out_of_memory() noexcept { std::abort(); }

void check(int rc) noexcept {
  if (rc != 1) out_of_memory();
}

Owned<EVP_MD_CTX> start_digest(const EVP_MD* md) noexcept {
  Owned<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
  if (!ctx || md == nullptr) out_of_memory();
  check(EVP_DigestInit_ex2(ctx.get(), md, nullptr));
  return ctx;
}

// The pieces hashed on a context that was just (re)started.
template <std::size_t N>
std::array<std::uint8_t, N> finish_pieces(EVP_MD_CTX* ctx, std::initializer_list<ByteSpan> pieces) noexcept {
  for (ByteSpan p : pieces) check(EVP_DigestUpdate(ctx, p.data(), p.size()));
  std::array<std::uint8_t, N> out;
  check(EVP_DigestFinal_ex(ctx, out.data(), nullptr));
  return out;
}

template <std::size_t N>
std::array<std::uint8_t, N> hash_pieces(const EVP_MD* md, std::initializer_list<ByteSpan> pieces) noexcept {
  return finish_pieces<N>(start_digest(md).get(), pieces);
}

// An HMAC context with the digest `md_name` and the empty key; null on failure.
EVP_MAC_CTX* new_unkeyed_hmac(const char* md_name) noexcept {
  EVP_MAC* mac = libcrypto::hmac();
  if (mac == nullptr) return nullptr;
  Owned<EVP_MAC_CTX> ctx(EVP_MAC_CTX_new(mac));
  const OSSL_PARAM params[] = {utf8_param(OSSL_MAC_PARAM_DIGEST, md_name), OSSL_PARAM_construct_end()};
  if (!ctx || EVP_MAC_init(ctx.get(), static_cast<const unsigned char*>(octets_or_dummy({})), 0, params) != 1)
    return nullptr;
  return ctx.release();
}

// The unkeyed context of SHA-256 or SHA-512, made on first use and kept for
// the life of the process like the fetched algorithms; afterwards only read,
// by any number of threads.
const EVP_MAC_CTX* unkeyed_hmac(std::string_view md_name) noexcept {
  static const EVP_MAC_CTX* const sha256 = new_unkeyed_hmac("SHA256");
  static const EVP_MAC_CTX* const sha512 = new_unkeyed_hmac("SHA512");
  return md_name == "SHA256" ? sha256 : md_name == "SHA512" ? sha512 : nullptr;
}

// A MAC context keyed for HMAC with `md_name`; empty on failure. Keying a copy
// of the unkeyed context costs less than naming the digest again, which
// libcrypto 3 looks up among its providers each time.
Owned<EVP_MAC_CTX> keyed_hmac(const char* md_name, ByteSpan key) noexcept {
  const EVP_MAC_CTX* unkeyed = unkeyed_hmac(md_name);
  if (unkeyed == nullptr) return nullptr;
  Owned<EVP_MAC_CTX> ctx(EVP_MAC_CTX_dup(unkeyed));
  if (!ctx ||
      EVP_MAC_init(ctx.get(), static_cast<const unsigned char*>(octets_or_dummy(key)), key.size(), nullptr) != 1)
    return nullptr;
  return ctx;
}

bool mac_finish(EVP_MAC_CTX* ctx, std::initializer_list<ByteSpan> pieces, std::uint8_t* out, std::size_t n) noexcept {
  for (ByteSpan p : pieces) {
    if (EVP_MAC_update(ctx, p.data(), p.size()) != 1) return false;
  }
  std::size_t written = 0;
  return EVP_MAC_final(ctx, out, &written, n) == 1 && written == n;
}

template <std::size_t N>
SecretArray<N> mac_pieces(const char* md_name, ByteSpan key, std::initializer_list<ByteSpan> pieces) noexcept {
  SecretArray<N> out;
  auto ctx = keyed_hmac(md_name, key);
  if (!ctx || !mac_finish(ctx.get(), pieces, out.data(), N)) out_of_memory();
  return out;
}

bool hkdf_into(ByteSpan key_material, ByteSpan salt, ByteSpan info, std::uint8_t* out, std::size_t length) noexcept {
  if (length == 0 || length > 255 * 32 || libcrypto::hkdf() == nullptr) return false;
  Owned<EVP_KDF_CTX> ctx(EVP_KDF_CTX_new(libcrypto::hkdf()));
  if (!ctx) return false;
  const OSSL_PARAM params[] = {utf8_param(OSSL_KDF_PARAM_DIGEST, "SHA256"),
                               octet_param(OSSL_KDF_PARAM_KEY, key_material), octet_param(OSSL_KDF_PARAM_SALT, salt),
                               octet_param(OSSL_KDF_PARAM_INFO, info), OSSL_PARAM_construct_end()};
  return EVP_KDF_derive(ctx.get(), out, length, params) == 1;
}

}  // namespace

Sha1Digest sha1(ByteSpan data) { return hash_pieces<20>(libcrypto::sha1(), {data}); }
Sha256Digest sha256(ByteSpan data) { return hash_pieces<32>(libcrypto::sha256(), {data}); }
Sha256Digest sha256(std::initializer_list<ByteSpan> pieces) { return hash_pieces<32>(libcrypto::sha256(), pieces); }
SecureBytes sha256_secret(ByteSpan data) {
  Sha256Stream hash;
  hash.update(data);
  return hash.finish_secret();
}
Sha512Digest sha512(ByteSpan data) { return hash_pieces<64>(libcrypto::sha512(), {data}); }
Sha512Digest sha512(std::initializer_list<ByteSpan> pieces) { return hash_pieces<64>(libcrypto::sha512(), pieces); }

// The hasher calls the block function straight. Through EVP every message
// also pays the provider's dispatch, which for the short texts that the
// hasher is for costs as much again as the hashing itself (about 115 ns
// against 58 ns for 40 bytes, here).
struct Sha256Hasher::State {
  SHA256_CTX ctx;
};
Sha256Hasher::Sha256Hasher() : state_(new State) {}
Sha256Hasher::~Sha256Hasher() {
  OPENSSL_cleanse(&state_->ctx, sizeof state_->ctx);
  delete state_;
}
Sha256Digest Sha256Hasher::operator()(std::initializer_list<ByteSpan> pieces) {
  check(SHA256_Init(&state_->ctx));
  for (ByteSpan p : pieces) check(SHA256_Update(&state_->ctx, p.data(), p.size()));
  Sha256Digest out;
  check(SHA256_Final(out.data(), &state_->ctx));
  return out;
}

struct Sha256Stream::State {
  Owned<EVP_MD_CTX> ctx = start_digest(libcrypto::sha256());
};
Sha256Stream::Sha256Stream() : state_(new State) {}
Sha256Stream::~Sha256Stream() { delete state_; }
void Sha256Stream::update(ByteSpan data) { check(EVP_DigestUpdate(state_->ctx.get(), data.data(), data.size())); }
Sha256Digest Sha256Stream::finish() {
  Sha256Digest out;
  check(EVP_DigestFinal_ex(state_->ctx.get(), out.data(), nullptr));
  return out;
}
SecureBytes Sha256Stream::finish_secret() {
  SecureBytes out(32);
  check(EVP_DigestFinal_ex(state_->ctx.get(), out.data(), nullptr));
  return out;
}

SecretArray<32> hmac_sha256(ByteSpan key, ByteSpan data) { return mac_pieces<32>("SHA256", key, {data}); }
SecretArray<32> hmac_sha256(ByteSpan key, std::initializer_list<ByteSpan> pieces) {
  return mac_pieces<32>("SHA256", key, pieces);
}

struct HmacSha256Key::State {
  Owned<EVP_MAC_CTX> ctx;
};

Result<HmacSha256Key, CoreError> HmacSha256Key::create(ByteSpan key) {
  auto ctx = keyed_hmac("SHA256", key);
  if (!ctx) return fail(CoreError::crypto());
  return HmacSha256Key(new State{std::move(ctx)});
}
HmacSha256Key::HmacSha256Key(HmacSha256Key&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
HmacSha256Key& HmacSha256Key::operator=(HmacSha256Key&& other) noexcept {
  std::swap(state_, other.state_);
  return *this;
}
HmacSha256Key::~HmacSha256Key() { delete state_; }

Result<SecretArray<32>, CoreError> HmacSha256Key::compute(std::initializer_list<ByteSpan> pieces) {
  SecretArray<32> out;
  // A null key starts a new message under the key already set.
  if (state_ == nullptr || EVP_MAC_init(state_->ctx.get(), nullptr, 0, nullptr) != 1 ||
      !mac_finish(state_->ctx.get(), pieces, out.data(), out.size()))
    return fail(CoreError::crypto());
  return out;
}

SecureBytes hkdf_sha256(ByteSpan key_material, ByteSpan salt, ByteSpan info, std::size_t length) {
  SecureBytes out(length);
  if (!hkdf_into(key_material, salt, info, out.data(), out.size())) return {};
  return out;
}

Result<Key32, CoreError> hkdf_sha256_key(ByteSpan key_material, ByteSpan salt, ByteSpan info) {
  Key32 out;
  if (!hkdf_into(key_material, salt, info, out.data(), out.size())) return fail(CoreError::crypto());
  return out;
}

bool constant_time_equal(ByteSpan a, ByteSpan b) noexcept {
  if (a.size() != b.size()) return false;
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace tolvane::crypto
