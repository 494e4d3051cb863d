// Wycheproof vectors (tests/data/wycheproof, Apache-2.0) through the crypto
// module: every valid case must give the expected answer and no invalid case
// may be accepted. "acceptable" cases may go either way; how they fell is
// printed and recorded, so a change of behaviour shows in the test log.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include "crypto/test_hex.hpp"
#include "support/crypto/gcm.hpp"
#include "support/crypto/hash.hpp"
#include "support/crypto/p256.hpp"
#include "support/json/json_reader.hpp"

namespace tolvane::crypto {
namespace {

using test::tohex;
using test::unhex;
using Bytes = std::vector<std::uint8_t>;

JsonValue load(const std::string& name) {
  const std::string path = std::string(TOLVANE_SOURCE_DIR) + "/tests/data/wycheproof/" + name;
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto value = parse_json_value(text.str());
  if (!in || !value) throw std::runtime_error("cannot read " + path);
  return std::move(value.value());
}

std::string text(const JsonValue& object, std::string_view name) {
  const JsonValue* v = object.find(name);
  if (v == nullptr || !v->is_string()) throw std::runtime_error("missing text " + std::string(name));
  return std::string(v->as_string()->view());
}
std::uint64_t number(const JsonValue& object, std::string_view name) {
  const JsonValue* v = object.find(name);
  if (v == nullptr || !v->is_unsigned()) throw std::runtime_error("missing number " + std::string(name));
  return *v->as_unsigned();
}
Bytes bytes(const JsonValue& object, std::string_view name) { return unhex(text(object, name)); }

// Calls `check(group, test)` for every test; tallies results.
struct Tally {
  std::map<std::string, int> counts;  // "valid", "invalid", "acceptable:accepted", ...
  int total() const {
    int n = 0;
    for (const auto& [k, v] : counts) n += v;
    return n;
  }
};

template <class Check>
Tally for_each_case(const std::string& file, Check check) {
  const JsonValue doc = load(file);
  Tally tally;
  for (const JsonValue& group : *doc.find("testGroups")->as_array()) {
    for (const JsonValue& t : *group.find("tests")->as_array()) {
      const std::string result = text(t, "result");
      const std::optional<bool> accepted = check(group, t);
      if (!accepted) {
        ++tally.counts["not applicable"];
        continue;
      }
      const std::string id = file + " tcId " + std::to_string(number(t, "tcId")) + " " + text(t, "comment");
      if (result == "valid") {
        EXPECT_TRUE(*accepted) << id;
      } else if (result == "invalid") {
        EXPECT_FALSE(*accepted) << id;
      }
      ++tally.counts[result == "acceptable" ? (*accepted ? "acceptable:accepted" : "acceptable:refused") : result];
    }
  }
  std::ostringstream summary;
  for (const auto& [k, v] : tally.counts) summary << k << "=" << v << " ";
  std::cout << file << ": " << summary.str() << "\n";
  ::testing::Test::RecordProperty(file, summary.str());
  return tally;
}

TEST(Wycheproof, AesGcm256) {
  const Tally tally =
      for_each_case("aes_gcm_test.json", [](const JsonValue& g, const JsonValue& t) -> std::optional<bool> {
        if (number(g, "keySize") != 256 || number(g, "ivSize") != 96 || number(g, "tagSize") != 128)
          return std::nullopt;
        const Bytes key = bytes(t, "key"), iv = bytes(t, "iv"), aad = bytes(t, "aad"), msg = bytes(t, "msg");
        Bytes sealed = bytes(t, "ct");
        const Bytes tag = bytes(t, "tag");
        sealed.insert(sealed.end(), tag.begin(), tag.end());
        auto opened = aes256_gcm_open(key, iv, aad, sealed);
        if (!opened) return false;
        EXPECT_EQ(tohex(*opened), tohex(msg));
        auto resealed = aes256_gcm_seal(key, iv, aad, msg);
        EXPECT_TRUE(resealed.ok());
        return resealed && std::ranges::equal(*resealed, sealed);
      });
  EXPECT_GT(tally.counts.at("valid"), 0);
  EXPECT_GT(tally.counts.at("invalid"), 0);
}

TEST(Wycheproof, HkdfSha256) {
  const Tally tally =
      for_each_case("hkdf_sha256_test.json", [](const JsonValue&, const JsonValue& t) -> std::optional<bool> {
        const auto okm = hkdf_sha256(bytes(t, "ikm"), bytes(t, "salt"), bytes(t, "info"), number(t, "size"));
        return !okm.empty() && tohex(okm) == text(t, "okm");
      });
  EXPECT_GT(tally.counts.at("valid"), 0);
  EXPECT_GT(tally.counts.at("invalid"), 0);
}

TEST(Wycheproof, HmacSha256FullTags) {
  const Tally tally =
      for_each_case("hmac_sha256_test.json", [](const JsonValue& g, const JsonValue& t) -> std::optional<bool> {
        if (number(g, "tagSize") != 256) return std::nullopt;
        return tohex(hmac_sha256(bytes(t, "key"), bytes(t, "msg"))) == text(t, "tag");
      });
  EXPECT_GT(tally.counts.at("valid"), 0);
  EXPECT_GT(tally.counts.at("invalid"), 0);
}

// Each group's key read as DER SubjectPublicKeyInfo, then every signature
// through the prepared key and the one-shot form.
template <class Verify>
Tally ecdsa_cases(const std::string& file, Verify verify) {
  return for_each_case(file, [&](const JsonValue& g, const JsonValue& t) -> std::optional<bool> {
    auto key = parse_p256_public_key(bytes(g, "publicKeyDer"));
    EXPECT_TRUE(key.ok()) << text(g, "publicKeyDer");
    if (!key) return false;
    return verify(*key, bytes(t, "msg"), bytes(t, "sig"));
  });
}

TEST(Wycheproof, EcdsaP256Sha256RS) {
  const Tally tally = ecdsa_cases("ecdsa_secp256r1_sha256_p1363_test.json",
                                  [](const P256PublicKey& key, const Bytes& msg, const Bytes& sig) {
                                    const bool one_shot = verify_p256_sha256(key, msg, sig);
                                    auto prepared = P256VerifyKey::create(key);
                                    EXPECT_EQ(prepared && prepared->verify_digest(sha256(msg), sig), one_shot);
                                    return one_shot;
                                  });
  EXPECT_GT(tally.counts.at("valid"), 0);
  EXPECT_GT(tally.counts.at("invalid"), 0);
}

TEST(Wycheproof, EcdsaP256Sha256Der) {
  const Tally tally =
      ecdsa_cases("ecdsa_secp256r1_sha256_test.json", [](const P256PublicKey& key, const Bytes& msg, const Bytes& sig) {
        return verify_p256_sha256_der(key, msg, sig);
      });
  EXPECT_GT(tally.counts.at("valid"), 0);
  EXPECT_GT(tally.counts.at("invalid"), 0);
}

// A scalar with leading zero bytes dropped or added, as 32 bytes.
Bytes scalar32(Bytes v) {
  while (v.size() > 32 && v.front() == 0) v.erase(v.begin());
  if (v.size() < 32) v.insert(v.begin(), 32 - v.size(), 0);
  return v;
}

TEST(Wycheproof, EcdhP256WithSpkiKeys) {
  const Tally tally =
      for_each_case("ecdh_secp256r1_test.json", [](const JsonValue&, const JsonValue& t) -> std::optional<bool> {
        auto peer = parse_p256_public_key(bytes(t, "public"));
        if (!peer) return false;
        auto mine = p256_private_key_from_scalar(scalar32(bytes(t, "private")));
        EXPECT_TRUE(mine.ok()) << text(t, "private");
        if (!mine) return false;
        auto shared = p256_ecdh(*mine, *peer);
        if (!shared) return false;
        const bool same = tohex(*shared) == text(t, "shared");
        EXPECT_TRUE(same || text(t, "result") == "invalid") << number(t, "tcId");
        return same;
      });
  EXPECT_GT(tally.counts.at("valid"), 0);
  EXPECT_GT(tally.counts.at("invalid"), 0);
}

}  // namespace
}  // namespace tolvane::crypto
