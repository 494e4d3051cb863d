// ECDSA and ECDH on P-256: verification and key agreement through libcrypto,
// deterministic signing (RFC 6979) through Botan.
#include <botan/ec_group.h>
#include <botan/ecdsa.h>
#include <botan/pubkey.h>
#include <botan/rng.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "support/crypto/libcrypto.hpp"
#include "support/crypto/ossl_params.hpp"
#include "support/crypto/p256.hpp"
#include "support/crypto/p256_internal.hpp"
#include "support/random.hpp"

namespace tolvane::crypto {
namespace {

using libcrypto::Owned;

CoreError failure() { return CoreError::crypto(); }

// r < n for one 32-byte big-endian half of a signature (a public value).
bool below_order(ByteSpan v) noexcept {
  return std::lexicographical_compare(v.begin(), v.end(), std::begin(kOrder), std::end(kOrder));
}
bool nonzero(ByteSpan v) noexcept {
  return std::any_of(v.begin(), v.end(), [](std::uint8_t b) { return b != 0; });
}

// Appends the DER INTEGER of a 32-byte unsigned big-endian value.
std::size_t put_der_integer(ByteSpan v, std::uint8_t* out) noexcept {
  std::size_t skip = 0;
  while (skip + 1 < v.size() && v[skip] == 0) ++skip;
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
  std::array<std::uint8_t, 72> bytes{};
  std::size_t size = 0;
};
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
  const bool ok = ctx && EVP_PKEY_fromdata_init(ctx.get()) == 1 &&
                  EVP_PKEY_fromdata(ctx.get(), &pkey, EVP_PKEY_KEYPAIR, params) == 1;
  OSSL_PARAM_free(params);
  if (!ok) return nullptr;
  return Owned<EVP_PKEY>(pkey);
}

// Botan's view of the operating system's random source (it only blinds the
// arithmetic: the nonce comes from RFC 6979).
class OsRandom final : public Botan::RandomNumberGenerator {
 public:
  void randomize(std::uint8_t output[], std::size_t length) override {
    if (!random_fill({output, length})) throw Botan::PRNG_Unseeded("operating system random source failed");
  }
  bool accepts_input() const override { return false; }
  void add_entropy(const std::uint8_t[], std::size_t) override {}
  void clear() override {}
  bool is_seeded() const override { return true; }
  std::string name() const override { return "os"; }
};

const Botan::EC_Group& botan_p256() {
  static const Botan::EC_Group group("secp256r1");
  return group;
}

}  // namespace

bool p256_signature_in_range(ByteSpan signature) noexcept {
  if (signature.size() != 2 * kCoordinateSize) return false;
  const ByteSpan r = signature.first(kCoordinateSize);
  const ByteSpan s = signature.subspan(kCoordinateSize);
  return nonzero(r) && nonzero(s) && below_order(r) && below_order(s);
}

struct P256VerifyKey::State {
  Owned<EVP_PKEY> key;
  Owned<EVP_PKEY_CTX> ctx;  // initialised for verification once
};

Result<P256VerifyKey, CoreError> P256VerifyKey::create(const P256PublicKey& key) {
  Owned<EVP_PKEY> pkey = public_pkey(key);
  if (!pkey) return fail(failure());
  Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey.get(), nullptr));
  if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1) return fail(failure());
  return P256VerifyKey(new State{std::move(pkey), std::move(ctx)});
}
P256VerifyKey::P256VerifyKey(P256VerifyKey&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
P256VerifyKey& P256VerifyKey::operator=(P256VerifyKey&& other) noexcept {
  std::swap(state_, other.state_);
  return *this;
}
P256VerifyKey::~P256VerifyKey() { delete state_; }

bool P256VerifyKey::verify_digest(const Sha256Digest& digest, ByteSpan signature) noexcept {
  if (!p256_signature_in_range(signature)) return false;
  const DerSignature der = der_of(signature);
  return verify_der_digest(digest, {der.bytes.data(), der.size});
}

// libcrypto refuses DER that does not re-encode to the same bytes (trailing
// data, long lengths, padded integers) and r or s outside [1, n-1].
bool P256VerifyKey::verify_der_digest(const Sha256Digest& digest, ByteSpan der) noexcept {
  if (state_ == nullptr) return false;
  return EVP_PKEY_verify(state_->ctx.get(), der.data(), der.size(), digest.data(), digest.size()) == 1;
}

bool verify_p256_sha256(const P256PublicKey& key, ByteSpan message, ByteSpan signature) noexcept {
  auto prepared = P256VerifyKey::create(key);
  return prepared && prepared->verify_digest(sha256(message), signature);
}

bool verify_p256_sha256_der(const P256PublicKey& key, ByteSpan message, ByteSpan der) noexcept {
  auto prepared = P256VerifyKey::create(key);
  return prepared && prepared->verify_der_digest(sha256(message), der);
}

struct P256SigningKey::State {
  OsRandom rng;
  std::unique_ptr<Botan::ECDSA_PrivateKey> key;  // its scalar lives in a wiped secure_vector
  std::unique_ptr<Botan::PK_Signer> signer;
  P256PublicKey public_key;
};

Result<P256SigningKey, CoreError> P256SigningKey::create(const P256PrivateKey& key) {
  try {
    auto state = std::make_unique<State>();
    state->key = std::make_unique<Botan::ECDSA_PrivateKey>(state->rng, botan_p256(),
                                                           Botan::BigInt(key.scalar().data(), key.scalar().size()));
    // "Raw(SHA-256)" signs a SHA-256 digest as given and takes the RFC 6979
    // nonce with SHA-256; IEEE 1363 is r||s.
    state->signer = std::make_unique<Botan::PK_Signer>(*state->key, state->rng, "Raw(SHA-256)", Botan::IEEE_1363);
    const Botan::PointGFp& point = state->key->public_point();
    point.get_affine_x().binary_encode(state->public_key.x.data(), state->public_key.x.size());
    point.get_affine_y().binary_encode(state->public_key.y.data(), state->public_key.y.size());
    return P256SigningKey(state.release());
  } catch (const std::exception&) {
    return fail(failure());
  }
}
P256SigningKey::P256SigningKey(P256SigningKey&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
P256SigningKey& P256SigningKey::operator=(P256SigningKey&& other) noexcept {
  std::swap(state_, other.state_);
  return *this;
}
P256SigningKey::~P256SigningKey() { delete state_; }

const P256PublicKey& P256SigningKey::public_key() const noexcept { return state_->public_key; }

Result<P256Signature, CoreError> P256SigningKey::sign_digest(const Sha256Digest& digest) const {
  if (state_ == nullptr) return fail(failure());
  try {
    const std::vector<std::uint8_t> rs = state_->signer->sign_message(digest.data(), digest.size(), state_->rng);
    P256Signature out;
    if (rs.size() != out.size()) return fail(failure());
    std::copy(rs.begin(), rs.end(), out.begin());
    return out;
  } catch (const std::exception&) {
    return fail(failure());
  }
}

Result<P256Signature, CoreError> P256SigningKey::sign(ByteSpan message) const { return sign_digest(sha256(message)); }

Result<std::vector<std::uint8_t>, CoreError> sign_p256_sha256(const P256PrivateKey& key, ByteSpan message) {
  auto signer = P256SigningKey::create(key);
  if (!signer) return fail(signer.error());
  auto rs = signer->sign(message);
  if (!rs) return fail(rs.error());
  const DerSignature der = der_of(*rs);
  return std::vector<std::uint8_t>(der.bytes.begin(), der.bytes.begin() + static_cast<std::ptrdiff_t>(der.size));
}

Result<SecretArray<32>, CoreError> p256_ecdh(const P256PrivateKey& key, const P256PublicKey& peer) {
  Owned<EVP_PKEY> mine = private_pkey(key);
  Owned<EVP_PKEY> theirs = public_pkey(peer);
  if (!mine || !theirs) return fail(failure());
  Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, mine.get(), nullptr));
  SecretArray<32> out;
  std::size_t length = out.size();
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), theirs.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), out.data(), &length) != 1 || length != out.size())
    return fail(failure());
  return out;
}

}  // namespace tolvane::crypto
