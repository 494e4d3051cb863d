/*
 * Checks the key derivations in three ways: parameters read from a dictionary, keys compared with
 * those of Python libraries, and limits refused before costly work. select_keepass_kdf turns a
 * VariantDictionary into an AesKdf or Argon2Kdf, and make_keepass_kdf or the direct functions turn
 * that into a 32-byte key from composite(). Selection checks presence, type, UUID and version;
 * resource limits are left to the derivation, so the two stages report through different error
 * types. Comparisons fail rather than skip when Python or its package is absent.
 */
#include "keepass/format/kdf.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>

#include "crypto/argon2_reference.hpp"
#include "crypto/outside_tool.hpp"
#include "crypto/test_hex.hpp"
#include "support/crypto/hash.hpp"

namespace tolvane::keepass {
namespace {

using Bytes = std::vector<std::uint8_t>;
using tolvane::test::tohex;

std::array<std::uint8_t, 32> composite() {
  std::array<std::uint8_t, 32> k;
  // The bytes 0xA0 to 0xBF, a fixed input shared by the derivation tests.
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(0xA0 + i);
  return k;
}

VariantDictionary argon_params(const std::array<std::uint8_t, 16>& id) {
  VariantDictionary d;
  d["$UUID"] = Bytes(id.begin(), id.end());
  d["M"] = std::uint64_t{65536};
  d["S"] = Bytes(16, 5);
  d["I"] = std::uint64_t{2};
  d["P"] = std::uint32_t{2};
  d["V"] = std::uint32_t{0x13};
  return d;
}

TEST(SelectKdf, ReadsAesAndBothArgon2Variants) {
  VariantDictionary aes;
  aes["$UUID"] = Bytes(kKdfIdAesAlt.begin(), kKdfIdAesAlt.end());
  aes["R"] = std::uint64_t{6000};
  aes["S"] = Bytes(32, 9);
  aes["M"] = std::uint64_t{1};  // other keys are ignored
  auto a = select_keepass_kdf(aes);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(std::get<AesKdf>(*a), (AesKdf{Bytes(32, 9), 6000}));

  // The expected fields are variant, version, salt, memory, iterations and parallelism, in that
  // order.
  for (auto [id, variant] :
       {std::pair{kKdfIdArgon2d, Argon2Variant::Argon2d}, std::pair{kKdfIdArgon2id, Argon2Variant::Argon2id}}) {
    auto k = select_keepass_kdf(argon_params(id));
    ASSERT_TRUE(k.ok());
    EXPECT_EQ(std::get<Argon2Kdf>(*k), (Argon2Kdf{variant, 0x13, Bytes(16, 5), 65536, 2, 2}));
  }
}

TEST(SelectKdf, FailuresCarryTheirTexts) {
  // Both helpers start from a valid dictionary, so each of their cases has a single fault and its
  // text cannot come from another.
  auto without = [](const char* key) {
    auto d = argon_params(kKdfIdArgon2d);
    d.erase(key);
    return d;
  };
  auto with = [](const char* key, VariantDictionaryValue v) {
    auto d = argon_params(kKdfIdArgon2d);
    d[key] = std::move(v);
    return d;
  };
  VariantDictionary aes_r32;
  aes_r32["$UUID"] = Bytes(kKdfIdAes.begin(), kKdfIdAes.end());
  // R has to be 64 bits wide; the same value in 32 bits is a type error.
  aes_r32["R"] = std::uint32_t{10};
  aes_r32["S"] = Bytes(32, 1);
  struct Case {
    const char* name;
    VariantDictionary params;
    std::string text;
  } cases[] = {
      {"no uuid", without("$UUID"), "Missing key: $UUID"},
      {"uuid as text", with("$UUID", std::string("x")), "Mistyped value: $UUID"},
      {"15-byte uuid", with("$UUID", Bytes(15, 1)), "Invalid KDF UUID: [1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1]"},
      {"unknown uuid", with("$UUID", Bytes(16, 0)),
       "Invalid KDF UUID: [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]"},
      {"no P after M, S, I", without("P"), "Missing key: P"},
      {"M missing first", without("M"), "Missing key: M"},
      {"V 18", with("V", std::uint32_t{18}), "Invalid KDF version: 18"},
      {"V as u64", with("V", std::uint64_t{19}), "Mistyped value: V"},
      {"AES R as u32", aes_r32, "Mistyped value: R"},
  };
  // Not const, because params is moved out; name and text stay usable for the messages.
  for (auto& c : cases) {
    auto k = select_keepass_kdf(std::move(c.params));
    ASSERT_FALSE(k.ok()) << c.name;
    EXPECT_EQ(format_keepass_kdf_error(k.error()), c.text) << c.name;
  }
}

TEST(SelectKdf, AcceptsVersion16AndLeavesLimitsToTheDerivation) {
  auto d = argon_params(kKdfIdArgon2id);
  d["V"] = std::uint32_t{0x10};
  // More passes than the derivation allows: selection still takes the value, and transform_key
  // refuses it.
  d["I"] = std::uint64_t{101};
  auto k = select_keepass_kdf(d);
  ASSERT_TRUE(k.ok());
  EXPECT_EQ(std::get<Argon2Kdf>(*k).version, 0x10u);
  auto key = make_keepass_kdf(*k).transform_key(composite());
  ASSERT_FALSE(key.ok());
  EXPECT_EQ(format_keepass_crypto_error(key.error()), "Tolvane KeePass KDF resource limit exceeded: Argon2 iterations");
}

TEST(AesKdf, ZeroRoundsIsTheHashOfTheCompositeKey) {
  const auto k = composite();
  // Without rounds only the final SHA-256 is left, so the key is known without an outside
  // reference.
  auto out = transform_aes_kdf(AesKdf{Bytes(32, 1), 0}, k);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(tohex(*out), tohex(crypto::sha256(k)));
}

TEST(AesKdf, AgreesWithPythonCryptography) {
  if (!tolvane::test::tool_available("/usr/bin/python3")) FAIL() << "no /usr/bin/python3";
  const auto k = composite();
  Bytes seed(32);
  // The cast wraps above 255: byte 31 is 404 - 256 = 148.
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i * 13 + 1);
  // The script encrypts the 32-byte key as two ECB blocks under the seed and feeds the result back
  // 4321 times, then hashes it. One encryptor can serve all rounds, as ECB carries nothing from
  // block to block.
  const auto ref = tolvane::test::run_python(
      "import hashlib\n"
      "from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes\n"
      "e = Cipher(algorithms.AES(bytes.fromhex('" +
      tohex(seed) +
      "')), modes.ECB()).encryptor()\n"
      "b = bytes.fromhex('" +
      tohex(k) +
      "')\n"
      "for _ in range(4321): b = e.update(b)\n"
      "print(hashlib.sha256(b).hexdigest())\n");
  if (!ref) FAIL() << "python3-cryptography unavailable";
  auto out = make_keepass_kdf(AesKdf{seed, 4321}).transform_key(k);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(tohex(*out), *ref);
}

TEST(AesKdf, RoundsOverTheLimitFailBeforeTheSeedIsRead) {
  const auto k = composite();
  // A 31-byte seed tells the order of the checks: with 100,000,001 rounds the limit is reported,
  // with 10 rounds the length is.
  struct Case {
    std::uint64_t rounds;
    std::size_t seed_len;
    std::string text;
  } cases[] = {
      {100'000'001, 32, "Tolvane KeePass KDF resource limit exceeded: AES rounds"},
      {100'000'001, 31, "Tolvane KeePass KDF resource limit exceeded: AES rounds"},
      {~std::uint64_t{0}, 0, "Tolvane KeePass KDF resource limit exceeded: AES rounds"},
      {10, 31, "Invalid Length"},
      {10, 33, "Invalid Length"},
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    auto out = transform_aes_kdf(AesKdf{Bytes(c.seed_len, 1), c.rounds}, k);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(format_keepass_crypto_error(out.error()), c.text);
    // Far below the seconds a hundred million rounds take, so rounds run ahead of the check would
    // show.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250)) << "work before the check";
  }
}

// The limit itself still runs, all of its rounds: 2 x 10^8 block encryptions,
// about two seconds with the AES instructions. Registered separately under the
// "slow" label, which sets TOLVANE_SLOW_TESTS.
TEST(AesKdfSlow, RoundsAtTheLimitRun) {
  // A run without the variable reports a skip, not a pass.
  if (std::getenv("TOLVANE_SLOW_TESTS") == nullptr) {
    GTEST_SKIP() << "takes seconds; runs as the ctest entry keepass_slow (label slow)";
  }
  Bytes seed(32);
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i * 13 + 1);
  // The seed and composite key of AgreesWithPythonCryptography, chained
  // 100,000,000 times by python3-cryptography (minutes in Python, so kept here).
  const char* reference = "1ae28f4d0a7545abc0d883dd1ba1edc3db63063bcec5862f19292b53f832e428";
  auto out = make_keepass_kdf(AesKdf{seed, kMaxAesKdfRounds}).transform_key(composite());
  ASSERT_TRUE(out.ok()) << format_keepass_crypto_error(out.error());
  EXPECT_EQ(tohex(*out), reference);
}

TEST(Argon2Kdf, LimitsInOrderBeforeAnyWork) {
  const auto k = composite();
  auto kdf = [](std::uint64_t m, std::uint64_t i, std::uint32_t p) {
    return Argon2Kdf{Argon2Variant::Argon2d, 0x13, Bytes(16, 1), m, i, p};
  };
  // The first case is one byte over 256 MiB. Cases that break several limits fix the order: the
  // second exceeds all three and names memory, the third exceeds passes and lanes and names
  // passes. 1500 bytes are 1 KiB after division by 1024, below the 8 KiB that one lane needs. A
  // salt of 7 bytes is one short of Argon2's minimum of 8.
  struct Case {
    Argon2Kdf kdf;
    std::string text;
  } cases[] = {
      {kdf(268'435'457, 1, 1), "Tolvane KeePass KDF resource limit exceeded: Argon2 memory"},
      {kdf(~std::uint64_t{0}, 1000, 1000), "Tolvane KeePass KDF resource limit exceeded: Argon2 memory"},
      {kdf(65536, 101, 1000), "Tolvane KeePass KDF resource limit exceeded: Argon2 iterations"},
      {kdf(65536, 1, 17), "Tolvane KeePass KDF resource limit exceeded: Argon2 parallelism"},
      {kdf(1500, 1, 1), "Memory cost is too small"},  // 1 KiB
      {kdf(65536, 0, 1), "Time cost is too small"},
      {kdf(65536, 1, 0), "Too few lanes"},
      {Argon2Kdf{Argon2Variant::Argon2id, 0x13, Bytes(7, 1), 65536, 1, 1}, "Salt is too short"},
  };
  for (const auto& c : cases) {
    auto out = derive_argon2_key(c.kdf, k);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(format_keepass_crypto_error(out.error()), c.text);
  }
}

TEST(Argon2Kdf, AgreesWithPythonArgon2AtTheLimits) {
  if (!tolvane::test::tool_available("/usr/bin/python3")) FAIL() << "no /usr/bin/python3";
  const auto k = composite();
  // The first case has 1,049,599 bytes, which gives 1024 KiB with 1023 bytes dropped; the second
  // has 131,072 bytes, or 128 KiB.
  const struct Case {
    const char* what;
    Argon2Kdf kdf;
  } cases[] = {
      // 16 lanes on their threads; memory in bytes rounds down to KiB.
      {"lane limit", {Argon2Variant::Argon2id, 0x10, Bytes(32, 0x5c), 1024 * 1024 + 1023, 2, kMaxArgon2Parallelism}},
      // Both limits at once, on the least memory sixteen lanes allow (8 KiB each).
      {"lane and pass limits",
       {Argon2Variant::Argon2d, 0x13, Bytes(16, 0x3a), 16 * 8 * 1024, kMaxArgon2Iterations, kMaxArgon2Parallelism}},
  };
  for (const Case& c : cases) {
    // The reference counts memory in KiB, so it is given the rounded-down value that the library
    // has to reach for the keys to agree.
    const crypto::Argon2Params reference{c.kdf.variant, c.kdf.version, static_cast<std::uint32_t>(c.kdf.memory / 1024),
                                         static_cast<std::uint32_t>(c.kdf.iterations), c.kdf.parallelism};
    const auto ref = tolvane::test::python_argon2_hex(k, c.kdf.salt, reference);
    if (!ref) FAIL() << "python3-argon2 unavailable";
    auto out = make_keepass_kdf(c.kdf).transform_key(k);
    ASSERT_TRUE(out.ok()) << c.what << ": " << format_keepass_crypto_error(out.error());
    EXPECT_EQ(tohex(*out), *ref) << c.what;
  }
}

TEST(Argon2Kdf, RunsAtTheMemoryLimit) {
  // 268,435,456 bytes is 262,144 KiB: accepted and computed (one pass).
  auto out = derive_argon2_key(Argon2Kdf{Argon2Variant::Argon2d, 0x13, Bytes(16, 1), 268'435'456, 1, 16}, composite());
  ASSERT_TRUE(out.ok()) << format_keepass_crypto_error(out.error());
  // There is no reference key at this size; success and the key length are what is checked.
  EXPECT_EQ(out->size(), 32u);
}

}  // namespace
}  // namespace tolvane::keepass
