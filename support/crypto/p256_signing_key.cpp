// The prepared P-256 signing key. libcrypto 3.0 has no deterministic ECDSA,
// so the nonce of RFC 6979 (section 3.2, HMAC-DRBG over HMAC-SHA-256) is
// derived here; everything else stays in libcrypto: k·G on the group's
// constant-time path, k⁻¹ = k^(n-2) mod n by constant-time Montgomery
// exponentiation, and s = k⁻¹(m + r·d) mod n by ECDSA_do_sign_ex, the one
// libcrypto signing call that takes a nonce from its caller. libcrypto 3 marks
// it and the EC_KEY it signs with as superseded, so the mark is lifted before
// the first libcrypto header is read.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <openssl/ecdsa.h>

#include <array>
#include <cstdint>
#include <memory>
#include <utility>

#include "support/crypto/hash.hpp"
#include "support/crypto/libcrypto.hpp"
#include "support/crypto/p256.hpp"
#include "support/crypto/p256_internal.hpp"

namespace tolvane::crypto {
namespace {

using libcrypto::Owned;

CoreError failure() { return CoreError::crypto(); }

struct EcKeyFree {
  void operator()(EC_KEY* p) const noexcept { EC_KEY_free(p); }  // clears the private scalar
};
struct SignatureFree {
  void operator()(ECDSA_SIG* p) const noexcept { ECDSA_SIG_free(p); }
};
using EcKey = std::unique_ptr<EC_KEY, EcKeyFree>;
using EcdsaSignature = std::unique_ptr<ECDSA_SIG, SignatureFree>;

using Octets = std::array<std::uint8_t, kCoordinateSize>;

// bits2octets of a 256-bit digest: the digest as an integer reduced modulo n
// (it is below 2n, so at most one subtraction), chosen without a branch.
Octets digest_octets(const Sha256Digest& digest) noexcept {
  Octets difference{};
  unsigned borrow = 0;
  for (std::size_t i = kCoordinateSize; i-- > 0;) {
    const unsigned d = static_cast<unsigned>(digest[i]) - static_cast<unsigned>(kOrder[i]) - borrow;
    difference[i] = static_cast<std::uint8_t>(d);
    borrow = (d >> 8) & 1U;
  }
  const auto keep_digest = static_cast<std::uint8_t>(0U - borrow);  // all ones when digest < n
  Octets out{};
  for (std::size_t i = 0; i < kCoordinateSize; ++i)
    out[i] = static_cast<std::uint8_t>((digest[i] & keep_digest) | (difference[i] & ~keep_digest));
  return out;
}

// The nonce k of RFC 6979 section 3.2 for the scalar x and a SHA-256 digest.
// With a 256-bit order and a 256-bit HMAC, one HMAC output is one candidate
// and bits2int takes it whole. Each key K is set up once for the two HMACs
// computed under it. The candidate's range is checked without branching on
// its bytes; a refused candidate (a chance of about 2^-32) is the only thing
// the loop's course shows, and it says nothing of the nonce taken.
Result<Key32, CoreError> rfc6979_nonce(ByteSpan x, const Sha256Digest& digest) {
  static constexpr std::uint8_t kZero[] = {0x00};
  static constexpr std::uint8_t kOne[] = {0x01};
  static constexpr std::uint8_t kInitialK[kCoordinateSize] = {};
  const Octets h1 = digest_octets(digest);
  Key32 v;
  for (std::uint8_t& b : v) b = 0x01;
  auto k = HmacSha256Key::create(hmac_sha256(kInitialK, {v.span(), kZero, x, h1}).span());
  if (!k) return fail(k.error());
  auto next = k->compute({v.span()});
  if (!next) return fail(next.error());
  v = std::move(*next);
  auto k_mac = k->compute({v.span(), kOne, x, h1});
  if (!k_mac) return fail(k_mac.error());
  for (;;) {
    k = HmacSha256Key::create(k_mac->span());
    if (!k) return fail(k.error());
    next = k->compute({v.span()});
    if (!next) return fail(next.error());
    v = std::move(*next);
    auto candidate = k->compute({v.span()});
    if (!candidate) return fail(candidate.error());
    if (scalar_in_range(candidate->span())) return std::move(*candidate);
    v = std::move(*candidate);
    k_mac = k->compute({v.span(), kZero});
    if (!k_mac) return fail(k_mac.error());
  }
}

}  // namespace

struct P256SigningKey::State {
  EcKey key;                   // the group and the private scalar d
  P256PrivateKey private_key;  // its bytes, which the nonce is derived from
  Owned<BIGNUM> n_minus_2;     // the exponent of the inverse modulo n
  P256PublicKey public_key;
};

Result<P256SigningKey, CoreError> P256SigningKey::create(const P256PrivateKey& key) {
  auto public_key = p256_public_key(key);
  if (!public_key) return fail(public_key.error());
  return create(key, *public_key);
}

Result<P256SigningKey, CoreError> P256SigningKey::create(const P256PrivateKey& key, const P256PublicKey& public_key) {
  const EC_GROUP* group = libcrypto::p256_group();
  Owned<BIGNUM> d = secret_bignum(key.scalar());
  EcKey ec(EC_KEY_new());
  Owned<BIGNUM> n_minus_2(group == nullptr ? nullptr : BN_dup(EC_GROUP_get0_order(group)));
  if (!d || !ec || !n_minus_2 || EC_KEY_set_group(ec.get(), group) != 1 ||
      EC_KEY_set_private_key(ec.get(), d.get()) != 1 || BN_sub_word(n_minus_2.get(), 2) != 1)
    return fail(failure());
  return P256SigningKey(new State{std::move(ec), key.clone(), std::move(n_minus_2), public_key});
}
P256SigningKey::P256SigningKey(P256SigningKey&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
P256SigningKey& P256SigningKey::operator=(P256SigningKey&& other) noexcept {
  std::swap(state_, other.state_);
  return *this;
}
P256SigningKey::~P256SigningKey() { delete state_; }

const P256PublicKey& P256SigningKey::public_key() const noexcept { return state_->public_key; }

// r = x(k·G) mod n and k⁻¹, then libcrypto's signature with them. s is left
// as computed: no low-s normalisation.
Result<P256Signature, CoreError> P256SigningKey::sign_digest(const Sha256Digest& digest) const {
  if (state_ == nullptr) return fail(failure());
  const EC_GROUP* group = libcrypto::p256_group();
  if (group == nullptr) return fail(failure());
  const BIGNUM* n = EC_GROUP_get0_order(group);
  const auto nonce = rfc6979_nonce(state_->private_key.scalar(), digest);
  if (!nonce) return fail(nonce.error());
  Owned<BN_CTX> ctx(BN_CTX_secure_new());
  Owned<BIGNUM> k = secret_bignum(nonce->span());
  Owned<BIGNUM> k_inverse(BN_secure_new());
  Owned<EC_POINT> point(EC_POINT_new(group));
  Owned<BIGNUM> x(BN_new());
  Owned<BIGNUM> r(BN_new());
  if (!ctx || !k || !k_inverse || !point || !x || !r ||
      EC_POINT_mul(group, point.get(), k.get(), nullptr, nullptr, ctx.get()) != 1 ||
      EC_POINT_get_affine_coordinates(group, point.get(), x.get(), nullptr, ctx.get()) != 1 ||
      BN_nnmod(r.get(), x.get(), n, ctx.get()) != 1 || BN_is_zero(r.get()) ||
      BN_mod_exp_mont_consttime(k_inverse.get(), k.get(), state_->n_minus_2.get(), n, ctx.get(),
                                EC_GROUP_get_mont_data(group)) != 1)
    return fail(failure());
  // A zero s (a chance of about 2^-256) is refused here rather than signed
  // with the next candidate.
  const EcdsaSignature signature(
      ECDSA_do_sign_ex(digest.data(), static_cast<int>(digest.size()), k_inverse.get(), r.get(), state_->key.get()));
  if (!signature) return fail(failure());
  P256Signature out;
  const int half = static_cast<int>(kCoordinateSize);
  if (BN_bn2binpad(ECDSA_SIG_get0_r(signature.get()), out.data(), half) != half ||
      BN_bn2binpad(ECDSA_SIG_get0_s(signature.get()), out.data() + half, half) != half)
    return fail(failure());
  return out;
}

Result<P256Signature, CoreError> P256SigningKey::sign(ByteSpan message) const { return sign_digest(sha256(message)); }

}  // namespace tolvane::crypto
