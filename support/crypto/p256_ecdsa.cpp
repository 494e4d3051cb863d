// ECDSA and ECDH on P-256 through libcrypto: verification, key agreement and
// the DER form of a signature (the prepared signing key is in
// p256_signing_key.cpp).
#include <openssl/core_names.h>
#include <openssl/param_build.h>

#include <algorithm>
#include <utility>

#include "support/crypto/libcrypto.hpp"
#include "support/crypto/ossl_params.hpp"
#include "support/crypto/p256.hpp"
#include "support/crypto/p256_internal.hpp"

namespace tolvane::crypto {
namespace {

using libcrypto::Owned;

// r < n for one 32-byte big-endian half of a signature (a public value).
bool below_order(ByteSpan v) noexcept {
  // For big-endian values of equal length, byte order is numeric order, and the strict comparison
  // refuses n itself. It stops at the first difference, so it suits public values; secret scalars
  // go through scalar_in_range.
  return std::lexicographical_compare(v.begin(), v.end(), std::begin(kOrder), std::end(kOrder));
}
bool nonzero(ByteSpan v) noexcept {
  return std::any_of(v.begin(), v.end(), [](std::uint8_t b) { return b != 0; });
}

// Appends the DER INTEGER of a 32-byte unsigned big-endian value.
std::size_t put_der_integer(ByteSpan v, std::uint8_t* out) noexcept {
  // Leading zeros go, but the last byte stays, so zero would become 02 01 00.
  std::size_t skip = 0;
  while (skip + 1 < v.size() && v[skip] == 0) ++skip;
  // DER integers are signed, so a set top bit needs a zero byte in front: 0x7F becomes 02 01 7F
  // and 0x80 becomes 02 02 00 80.
  const bool pad = (v[skip] & 0x80) != 0;
  const std::size_t length = v.size() - skip + (pad ? 1 : 0);
  std::size_t at = 0;
  out[at++] = 0x02;
  out[at++] = static_cast<std::uint8_t>(length);
  if (pad) out[at++] = 0;
  std::copy(v.begin() + static_cast<std::ptrdiff_t>(skip), v.end(), out + at);
  return at + v.size() - skip;
}

// The DER SEQUENCE of r and s (at most 72 bytes).
struct DerSignature {
  // Each integer takes at most 2 + 1 + 32 = 35 bytes, so the body is at most 70 and the whole 72;
  // 70 is below 0x80, so one length byte is enough.
  std::array<std::uint8_t, 72> bytes{};
  std::size_t size = 0;
};
// Needs 64 bytes in `rs`: verify_digest checks that first, and sign_der passes a fixed-size array.
DerSignature der_of(ByteSpan rs) noexcept {
  std::array<std::uint8_t, 70> body{};
  std::size_t n = put_der_integer(rs.first(32), body.data());
  n += put_der_integer(rs.subspan(32, 32), body.data() + n);
  DerSignature out;
  out.bytes[0] = 0x30;
  out.bytes[1] = static_cast<std::uint8_t>(n);
  std::copy_n(body.begin(), n, out.bytes.begin() + 2);
  out.size = n + 2;
  return out;
}

Owned<EVP_PKEY> public_pkey(const P256PublicKey& key) noexcept {
  // The parameter array points at these bytes instead of owning them, so `point` must stay alive
  // until EVP_PKEY_fromdata returns.
  const auto point = key.uncompressed_point();
  const OSSL_PARAM params[] = {utf8_param(OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1"),
                               octet_param(OSSL_PKEY_PARAM_PUB_KEY, point), OSSL_PARAM_construct_end()};
  Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* pkey = nullptr;
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &pkey, EVP_PKEY_PUBLIC_KEY, const_cast<OSSL_PARAM*>(params)) != 1)
    return nullptr;
  return Owned<EVP_PKEY>(pkey);
}

// A key holding only the private scalar, enough for ECDH. The parameter block
// that carries the scalar is allocated as secure memory (the BIGNUM is marked
// secure) and cleared when freed.
Owned<EVP_PKEY> private_pkey(const P256PrivateKey& key) noexcept {
  Owned<BIGNUM> d = secret_bignum(key.scalar());
  // The builder keeps a pointer to d, not its value, until OSSL_PARAM_BLD_to_param runs, so d must
  // outlive that call.
  OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
  OSSL_PARAM* params = nullptr;
  if (d && build != nullptr &&
      OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) == 1 &&
      OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_PRIV_KEY, d.get()) == 1)
    params = OSSL_PARAM_BLD_to_param(build);
  OSSL_PARAM_BLD_free(build);
  if (params == nullptr) return nullptr;
  Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* pkey = nullptr;
  // The result is kept rather than returned at once, so the parameter block holding the scalar is
  // freed on success and failure alike.
  const bool ok = ctx && EVP_PKEY_fromdata_init(ctx.get()) == 1 &&
                  EVP_PKEY_fromdata(ctx.get(), &pkey, EVP_PKEY_KEYPAIR, params) == 1;
  OSSL_PARAM_free(params);
  if (!ok) return nullptr;
  return Owned<EVP_PKEY>(pkey);
}

}  // namespace

bool p256_signature_in_range(ByteSpan signature) noexcept {
  if (signature.size() != 2 * kCoordinateSize) return false;
  const ByteSpan r = signature.first(kCoordinateSize);
  const ByteSpan s = signature.subspan(kCoordinateSize);
  return nonzero(r) && nonzero(s) && below_order(r) && below_order(s);
}

// Both verify methods work through the one context, so calls on the same key must not overlap.
struct P256VerifyKey::State {
  Owned<EVP_PKEY> key;
  Owned<EVP_PKEY_CTX> ctx;  // initialised for verification once
};

Result<P256VerifyKey, CoreError> P256VerifyKey::create(const P256PublicKey& key) {
  Owned<EVP_PKEY> pkey = public_pkey(key);
  if (!pkey) return fail(CoreError::crypto());
  Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey.get(), nullptr));
  if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1) return fail(CoreError::crypto());
  return P256VerifyKey(new State{std::move(pkey), std::move(ctx)});
}
// The source is left with a null state, on which verification returns false and the destructor
// does nothing.
P256VerifyKey::P256VerifyKey(P256VerifyKey&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
P256VerifyKey& P256VerifyKey::operator=(P256VerifyKey&& other) noexcept {
  // After the swap `other` owns the former state and frees it when destroyed; moving an object
  // onto itself changes nothing.
  std::swap(state_, other.state_);
  return *this;
}
P256VerifyKey::~P256VerifyKey() { delete state_; }

bool P256VerifyKey::verify_digest(const Sha256Digest& digest, ByteSpan signature) noexcept {
  if (!p256_signature_in_range(signature)) return false;
  // EVP_PKEY_verify takes ECDSA signatures as DER, so the raw halves are re-encoded first.
  const DerSignature der = der_of(signature);
  return verify_der_digest(digest, {der.bytes.data(), der.size});
}

// libcrypto refuses DER that does not re-encode to the same bytes (trailing
// data, long lengths, padded integers) and r or s outside [1, n-1].
bool P256VerifyKey::verify_der_digest(const Sha256Digest& digest, ByteSpan der) noexcept {
  if (state_ == nullptr) return false;
  // libcrypto returns 0 for a wrong signature and a negative value for some errors; comparing with
  // 1 turns both into false.
  return EVP_PKEY_verify(state_->ctx.get(), der.data(), der.size(), digest.data(), digest.size()) == 1;
}

bool verify_p256_sha256(const P256PublicKey& key, ByteSpan message, ByteSpan signature) noexcept {
  // A key that cannot be set up also reads as false, so callers cannot tell it from a bad
  // signature.
  auto prepared = P256VerifyKey::create(key);
  return prepared && prepared->verify_digest(sha256(message), signature);
}

bool verify_p256_sha256_der(const P256PublicKey& key, ByteSpan message, ByteSpan der) noexcept {
  auto prepared = P256VerifyKey::create(key);
  return prepared && prepared->verify_der_digest(sha256(message), der);
}

Result<std::vector<std::uint8_t>, CoreError> P256SigningKey::sign_der(ByteSpan message) const {
  auto rs = sign(message);
  if (!rs) return fail(rs.error());
  const DerSignature der = der_of(*rs);
  return std::vector<std::uint8_t>(der.bytes.begin(), der.bytes.begin() + static_cast<std::ptrdiff_t>(der.size));
}

Result<std::vector<std::uint8_t>, CoreError> sign_p256_sha256(const P256PrivateKey& key, ByteSpan message) {
  // This form of create computes d*G on each call, so a P256SigningKey kept by the caller is
  // cheaper for repeated signing.
  auto signer = P256SigningKey::create(key);
  if (!signer) return fail(signer.error());
  return signer->sign_der(message);
}

Result<SecretArray<32>, CoreError> p256_ecdh(const P256PrivateKey& key, const P256PublicKey& peer) {
  Owned<EVP_PKEY> mine = private_pkey(key);
  Owned<EVP_PKEY> theirs = public_pkey(peer);
  if (!mine || !theirs) return fail(CoreError::crypto());
  Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, mine.get(), nullptr));
  SecretArray<32> out;
  // `length` goes in as the buffer size and comes back as the bytes written; anything but 32 is
  // refused.
  std::size_t length = out.size();
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), theirs.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), out.data(), &length) != 1 || length != out.size())
    return fail(CoreError::crypto());
  return out;
}

}  // namespace tolvane::crypto
