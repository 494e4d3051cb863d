// HMAC by hash kind against Python's hmac module, over keys on both sides of
// each hash's block size (64 bytes for SHA-1 and SHA-256, 128 for SHA-512).

#include "support/crypto/mac.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "crypto/outside_tool.hpp"
#include "crypto/test_hex.hpp"

namespace tolvane::crypto {
namespace {

TEST(Mac, AgreesWithPythonHmac) {
  // Line: hash key-hex message-hex mac-hex ("-" for empty).
  const std::optional<std::string> cases = test::run_python(R"(
import hashlib, hmac, random
rng = random.Random(2104)
for name in ("sha1", "sha256", "sha512"):
    for key_len in (0, 1, 20, 63, 64, 65, 127, 128, 129, 300):
        for msg_len in (0, 8, 200):
            key = bytes(rng.getrandbits(8) for _ in range(key_len))
            msg = bytes(rng.getrandbits(8) for _ in range(msg_len))
            print(name, key.hex() or "-", msg.hex() or "-", hmac.new(key, msg, name).hexdigest())
)");
  ASSERT_TRUE(cases);
  std::istringstream in(*cases);
  int checked = 0;
  for (std::string name, key, message, expected; in >> name >> key >> message >> expected; ++checked) {
    const HashKind hash = name == "sha1" ? HashKind::Sha1 : name == "sha256" ? HashKind::Sha256 : HashKind::Sha512;
    const std::vector<std::uint8_t> key_bytes = key == "-" ? std::vector<std::uint8_t>{} : test::unhex(key);
    const std::vector<std::uint8_t> message_bytes = message == "-" ? std::vector<std::uint8_t>{} : test::unhex(message);
    const Result<SecureBytes, CoreError> mac = hmac(hash, key_bytes, message_bytes);
    ASSERT_TRUE(mac) << name << " key " << key.size() / 2 << " bytes";
    EXPECT_EQ(mac->size(), mac_length(hash));
    EXPECT_EQ(test::tohex(*mac), expected) << name << " key " << key.size() / 2 << " bytes";
  }
  EXPECT_EQ(checked, 90);
}

}  // namespace
}  // namespace tolvane::crypto
