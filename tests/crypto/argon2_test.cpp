/*
 * Checks argon2_hash against published vectors and against a second implementation run through
 * Python, then checks which parameters it refuses and with what error. The last test covers the
 * zeroed memory regions by themselves. The comparison with Python needs that tool on the machine
 * and fails without it.
 */
#include "support/crypto/argon2.hpp"

#include <argon2.h>
#include <gtest/gtest.h>

#include "crypto/argon2_reference.hpp"
#include "crypto/outside_tool.hpp"
#include "crypto/test_hex.hpp"
#include "support/os/memory.hpp"

namespace tolvane::crypto {
namespace {

using test::tohex;

TEST(Argon2, MatchesRfc9106Vectors) {
  // RFC 9106 section 5: t=3, m=32 KiB, p=4, password 32 x 01, salt 16 x 02,
  // secret 8 x 03, associated data 12 x 04, version 0x13.
  const std::vector<std::uint8_t> pwd(32, 1), salt(16, 2), secret(8, 3), ad(12, 4);
  struct Case {
    Argon2Variant variant;
    const char* tag;
  } cases[] = {
      {Argon2Variant::Argon2d, "512b391b6f1162975371d30919734294f868e3be3984f3c1a13a4db9fabe4acb"},
      {Argon2Variant::Argon2id, "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659"},
  };
  for (const auto& c : cases) {
    for (bool huge : {true, false}) {
      // The last field switches between the two page kinds. It may change how memory is obtained
      // but never the tag, so both runs expect the same hex.
      const Argon2Params p{c.variant, 0x13, 32, 3, 4, huge};
      auto out = argon2_hash(p, pwd, salt, 32, secret, ad);
      ASSERT_TRUE(out.ok()) << out.error().message;
      EXPECT_EQ(tohex(*out), c.tag);
    }
  }
}

TEST(Argon2, AgreesWithPythonArgon2ForBothVersions) {
  if (!test::tool_available("/usr/bin/python3")) FAIL() << "no /usr/bin/python3";
  std::vector<std::uint8_t> pwd(32);
  // The bytes run 3, 10, 17 and so on up to 220, so a swapped or dropped byte changes the hash.
  for (std::size_t i = 0; i < pwd.size(); ++i) pwd[i] = static_cast<std::uint8_t>(i * 7 + 3);
  const std::string salt_text = "a-salt-of-some-length-29bytes";
  const std::vector<std::uint8_t> salt(salt_text.begin(), salt_text.end());
  struct Case {
    Argon2Variant variant;
    // Argon2 uses a multiple of 4 blocks per lane: 1024 KiB over 3 lanes becomes 1020.
    std::uint32_t version, memory_kib, iterations, lanes;
  } cases[] = {
      {Argon2Variant::Argon2d, 0x10, 64, 2, 2},    {Argon2Variant::Argon2d, 0x13, 2048, 3, 4},
      {Argon2Variant::Argon2id, 0x10, 1024, 1, 3}, {Argon2Variant::Argon2id, 0x13, 4096, 2, 8},
      {Argon2Variant::Argon2d, 0x13, 100, 1, 1},  // rounded down to whole lane segments
  };
  for (const auto& c : cases) {
    const Argon2Params params{c.variant, c.version, c.memory_kib, c.iterations, c.lanes};
    const auto ref = test::python_argon2_hex(pwd, salt, params);
    if (!ref) FAIL() << "python3-argon2 unavailable";
    auto out = argon2_hash(params, pwd, salt, 32);
    ASSERT_TRUE(out.ok()) << out.error().message;
    EXPECT_EQ(tohex(*out), *ref) << c.memory_kib << " KiB, t=" << c.iterations << ", p=" << c.lanes;
  }
}

// Each row breaks one rule and keeps the rest valid, so the expected code has one cause. For
// memory, two lanes need 16 KiB and the row gives 15.
TEST(Argon2, RefusesParametersArgon2DoesNotAllow) {
  const std::vector<std::uint8_t> pwd(32, 1), salt(16, 2), short_salt(7, 2);
  struct Case {
    Argon2Params params;
    // A reference is enough because both salts outlive the table.
    const std::vector<std::uint8_t>& salt;
    int code;
  } cases[] = {
      {{Argon2Variant::Argon2d, 0x13, 64, 1, 1}, short_salt, ARGON2_SALT_TOO_SHORT},
      {{Argon2Variant::Argon2d, 0x13, 64, 0, 1}, salt, ARGON2_TIME_TOO_SMALL},
      {{Argon2Variant::Argon2d, 0x13, 64, 1, 0}, salt, ARGON2_LANES_TOO_FEW},
      {{Argon2Variant::Argon2id, 0x13, 15, 1, 2}, salt, ARGON2_MEMORY_TOO_LITTLE},  // < 8 KiB per lane
      {{Argon2Variant::Argon2id, 0x12, 64, 1, 1}, salt, ARGON2_INCORRECT_PARAMETER},
  };
  for (const auto& c : cases) {
    auto out = argon2_hash(c.params, pwd, c.salt, 32);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().code, c.code);
    EXPECT_EQ(out.error().message, argon2_error_message(c.code));
  }
}

TEST(ZeroedRegion, IsZeroWhenHandedOutForBothPageKinds) {
  for (bool huge : {true, false}) {
    // The last size, 5 MiB and 123 bytes, is no whole number of pages, so rounding must still
    // cover its final byte.
    for (std::size_t bytes : {std::size_t{4096}, std::size_t{3} << 20, (std::size_t{5} << 20) + 123}) {
      auto* p = static_cast<std::uint8_t*>(os::allocate_zeroed_region(bytes, huge));
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p[0], 0);
      EXPECT_EQ(p[bytes / 2], 0);
      EXPECT_EQ(p[bytes - 1], 0);
      p[0] = p[bytes - 1] = 0xff;  // the whole range is writable
      // The release gets the same byte count as the request.
      os::release_zeroed_region(p, bytes);
    }
  }
  // A request for zero bytes gives null, so here null doesn't mean that memory ran out.
  EXPECT_EQ(os::allocate_zeroed_region(0, true), nullptr);
}

}  // namespace
}  // namespace tolvane::crypto
