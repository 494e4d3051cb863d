// The crypto module (libcrypto underneath) against Botan doing the same work,
// timed in turns in the same run: ratio = module / Botan.
//
//   AesKdfRounds      aes256_encrypt_rounds, 2^20 rounds of both halves
//   Gcm/<bytes>       AES-256-GCM seal with a prepared key, 1 KiB and 16 KiB
//   Verify            ECDSA P-256 verification with a prepared key (r||s)
//   Ecdh              P-256 key agreement, keys as the module holds them
//   SignPrepared      RFC 6979 signing with a prepared key vs a key set up per call
//   SignVsLibcrypto   RFC 6979 signing with a prepared key vs libcrypto's own
//                     ECDSA signature of the same digest with a random nonce
//                     (target <= 1.5)
#include <benchmark/benchmark.h>
#include <botan/aead.h>
#include <botan/block_cipher.h>
#include <botan/ec_group.h>
#include <botan/ecdh.h>
#include <botan/ecdsa.h>
#include <botan/pubkey.h>
#include <botan/system_rng.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <array>
#include <vector>

#include "bench/bench_support.hpp"
#include "support/crypto/gcm.hpp"
#include "support/crypto/p256.hpp"
#include "support/crypto/symmetric.hpp"

namespace {

using namespace tolvane;
using tolvane::bench::PairedTiming;

// Fills `n` bytes with the repeatable pattern seed + 31·i, cut to eight bits, so each run works on
// the same keys, nonces and messages. `filled(3, 250)` gives 250, 25 and 56. Since 31 is odd, the
// pattern repeats only after 256 bytes.
std::vector<std::uint8_t> filled(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 31);
  return out;
}

// Builds the same key for the same seed on every run. Botan and libcrypto read these scalar bytes
// as big-endian further down; a leading 0x10 makes the number non-zero and smaller than the P-256
// group order, which begins with 0xFF, so the scalar is valid whatever the seed.
crypto::P256PrivateKey fixed_key(std::uint8_t seed) {
  auto scalar = filled(32, seed);
  scalar[0] = 0x10;
  return std::move(crypto::p256_private_key_from_scalar(scalar).value());
}

void BM_AesKdfRounds(benchmark::State& state) {
  const auto key = filled(32, 1);
  // 1,048,576 rounds per call. The subject is handed the raw key each time while Botan's key
  // schedule is set up once before the loop, but one key setup does not weigh against that many
  // rounds.
  constexpr std::uint64_t kRounds = 1u << 20;
  auto aes = Botan::BlockCipher::create_or_throw("AES-256");
  aes->set_key(key.data(), key.size());
  alignas(16) std::array<std::uint8_t, 32> a{};
  alignas(16) std::array<std::uint8_t, 32> b{};
  PairedTiming timing;
  for (auto _ : state) {
    timing.time(
        state, [&] { benchmark::DoNotOptimize(crypto::aes256_encrypt_rounds(key, a, kRounds)); },
        [&] {
          // Encrypts the two 16-byte halves in place as separate blocks. Each round's output is
          // the next round's input, so the rounds cannot be run side by side, only the two halves
          // can. `b` carries on from one iteration to the next.
          for (std::uint64_t r = 0; r < kRounds; ++r) aes->encrypt_n(b.data(), b.data(), 2);
          benchmark::DoNotOptimize(b);
        });
  }
  // Counts all bytes that pass through the cipher, 32 × 1,048,576 = 33,554,432 per iteration, not
  // the 32 bytes that come out at the end.
  timing.report(state, "botan", 32 * kRounds);
}
BENCHMARK(BM_AesKdfRounds)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Gcm(benchmark::State& state) {
  const auto key = filled(32, 2);
  const auto nonce = filled(12, 3);
  const auto aad = filled(64, 4);
  const auto message = filled(static_cast<std::size_t>(state.range(0)), 5);
  // Both sides get their key before the loop, so the timing covers sealing one message and not the
  // key setup.
  auto gcm = std::move(crypto::Aes256Gcm::create(key).value());
  auto botan = Botan::AEAD_Mode::create_or_throw("AES-256/GCM", Botan::ENCRYPTION);
  botan->set_key(key.data(), key.size());
  PairedTiming timing;
  for (auto _ : state) {
    timing.time(
        state, [&] { benchmark::DoNotOptimize(gcm.seal(nonce, aad, message)); },
        [&] {
          // `finish` encrypts in place and appends the tag, so 1,024 bytes grow to 1,040 and each
          // iteration needs a fresh copy of the message. That copy is part of Botan's time. The
          // associated data has to be set before `start`.
          Botan::secure_vector<std::uint8_t> buf(message.begin(), message.end());
          botan->set_associated_data(aad.data(), aad.size());
          botan->start(nonce.data(), nonce.size());
          botan->finish(buf);
          benchmark::DoNotOptimize(buf);
        });
  }
  // Only the message counts as throughput; the 64 bytes of associated data and the tag are
  // processed but left out of MB/s.
  timing.report(state, "botan", message.size());
}
BENCHMARK(BM_Gcm)->Arg(1024)->Arg(16384)->UseManualTime();

// Built on first use and then shared, so that Botan's key constructions do not each pay for
// setting up the curve.
const Botan::EC_Group& group() {
  static const Botan::EC_Group g("secp256r1");
  return g;
}

void BM_Verify(benchmark::State& state) {
  const auto key = fixed_key(6);
  auto signer = std::move(crypto::P256SigningKey::create(key).value());
  const auto digest = crypto::sha256(filled(300, 7));
  // One signature made by the module is checked by both sides, so they verify the same digest, key
  // and r||s bytes.
  const auto signature = signer.sign_digest(digest).value();
  auto verifier = std::move(crypto::P256VerifyKey::create(signer.public_key()).value());
  Botan::System_RNG rng;
  Botan::ECDSA_PrivateKey botan_key(rng, group(), Botan::BigInt(key.scalar().data(), key.scalar().size()));
  // "Raw(SHA-256)" tells Botan that its input is already a digest, so it does not hash again, and
  // IEEE_1363 selects the fixed-length r||s form instead of DER. Both must match what the module's
  // signer produced.
  Botan::PK_Verifier botan_verifier(botan_key, "Raw(SHA-256)", Botan::IEEE_1363);
  PairedTiming timing;
  for (auto _ : state) {
    timing.time(
        state, [&] { benchmark::DoNotOptimize(verifier.verify_digest(digest, signature)); },
        [&] {
          benchmark::DoNotOptimize(
              botan_verifier.verify_message(digest.data(), digest.size(), signature.data(), signature.size()));
        });
  }
  // With one "byte" per iteration the MB/s counters read as millions of operations per second:
  // 20,000 verifications a second show as 0.02. The ratio is not affected by this number.
  timing.report(state, "botan", 1);
}
BENCHMARK(BM_Verify)->UseManualTime();

void BM_Ecdh(benchmark::State& state) {
  const auto mine = fixed_key(8);
  const auto peer = crypto::p256_public_key(fixed_key(9)).value();
  Botan::System_RNG rng;
  const auto point = peer.uncompressed_point();
  PairedTiming timing;
  for (auto _ : state) {
    timing.time(
        state, [&] { benchmark::DoNotOptimize(crypto::p256_ecdh(mine, peer)); },
        [&] {
          // Botan's private key and agreement object are built inside the timed part, while the
          // module receives key objects made before the loop. The peer's point was also serialized
          // beforehand, so that step is in neither time.
          Botan::ECDH_PrivateKey k(rng, group(), Botan::BigInt(mine.scalar().data(), mine.scalar().size()));
          Botan::PK_Key_Agreement ka(k, rng, "Raw");
          // The "Raw" derivation applies no hash: the 32 bytes are the shared x coordinate itself.
          benchmark::DoNotOptimize(ka.derive_key(32, point.data(), point.size()));
        });
  }
  timing.report(state, "botan", 1);
}
BENCHMARK(BM_Ecdh)->UseManualTime();

void BM_SignPrepared(benchmark::State& state) {
  const auto key = fixed_key(10);
  auto signer = std::move(crypto::P256SigningKey::create(key).value());
  const auto digest = crypto::sha256(filled(300, 11));
  PairedTiming timing;
  for (auto _ : state) {
    timing.time(
        state, [&] { benchmark::DoNotOptimize(signer.sign_digest(digest)); },
        [&] {
          // The same work as the subject plus the key setup, so `ratio_to_per_call_key` below 1
          // shows what preparing the key saves. The result is dereferenced without a check because
          // `create` already succeeded with this key above.
          auto per_call = crypto::P256SigningKey::create(key);
          benchmark::DoNotOptimize(per_call->sign_digest(digest));
        });
  }
  timing.report(state, "per_call_key", 1);
}
BENCHMARK(BM_SignPrepared)->UseManualTime();

// The key as libcrypto's own signer holds it: private scalar and public point.
EVP_PKEY* libcrypto_key(const crypto::P256PrivateKey& key, const crypto::P256PublicKey& public_key) {
  // Returns a key that the caller must free with `EVP_PKEY_free`, or null when libcrypto rejects
  // the parameters.
  BIGNUM* d = BN_bin2bn(key.scalar().data(), static_cast<int>(key.scalar().size()), nullptr);
  const auto point = public_key.uncompressed_point();
  OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
  // The builder only refers to the pushed number and bytes until `OSSL_PARAM_BLD_to_param` copies
  // them, so `d` and `point` must stay alive up to that call.
  OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_PRIV_KEY, d);
  OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EVP_PKEY* pkey = nullptr;
  if (EVP_PKEY_fromdata_init(ctx) != 1 || EVP_PKEY_fromdata(ctx, &pkey, EVP_PKEY_KEYPAIR, params) != 1) pkey = nullptr;
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(build);
  // Wipes the private scalar before releasing it, which a plain `BN_free` does not promise.
  BN_clear_free(d);
  return pkey;
}

void BM_SignVsLibcrypto(benchmark::State& state) {
  const auto key = fixed_key(12);
  auto signer = std::move(crypto::P256SigningKey::create(key).value());
  const auto digest = crypto::sha256(filled(300, 13));
  EVP_PKEY* pkey = libcrypto_key(key, signer.public_key());
  // A failed key leaves `ctx` null, so the one check below covers key, context and signing setup.
  // The context is initialized once and reused by each iteration, matching the module's prepared
  // key.
  EVP_PKEY_CTX* ctx = pkey == nullptr ? nullptr : EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr);
  if (ctx == nullptr || EVP_PKEY_sign_init(ctx) != 1) {
    state.SkipWithError("libcrypto's signer could not be set up");
    return;
  }
  // The longest DER signature for P-256: two integers of at most 33 bytes, each with a 2-byte
  // header, inside a 2-byte sequence header, 2 + 2 × 35 = 72.
  std::array<std::uint8_t, 72> der{};
  PairedTiming timing;
  for (auto _ : state) {
    timing.time(
        state, [&] { benchmark::DoNotOptimize(signer.sign_digest(digest)); },
        [&] {
          // `EVP_PKEY_sign` reads this as the buffer's size and overwrites it with the signature's
          // length, which varies in DER. It must be set again for each call, or a shorter
          // signature could make the next call find the buffer too small.
          std::size_t length = der.size();
          benchmark::DoNotOptimize(EVP_PKEY_sign(ctx, der.data(), &length, digest.data(), digest.size()));
          benchmark::DoNotOptimize(der);
        });
  }
  timing.report(state, "libcrypto", 1);
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(pkey);
}
BENCHMARK(BM_SignVsLibcrypto)->UseManualTime();

}  // namespace

int main(int argc, char** argv) { return tolvane::bench::run_benchmarks(argc, argv); }
