/*
 * Tests the stored form of a device identity and the check of a descriptor's fields before
 * enrollment. blob() builds the bytes by hand, independently of the encoder, so parser and encoder
 * are each held to a fixed layout and not only to each other. The blob carries the identifier, the
 * creation time and two private scalars; the public keys are derived again on parsing. The last
 * test looks for those scalars in memory released while an identity is made, encoded and parsed.
 */
#include "core/devices/device_identity.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/test_hex.hpp"
#include "probe/released_memory.hpp"
#include "support/codec.hpp"
#include "vault/vault_fixture.hpp"

namespace tolvane::core {
namespace {

using Bytes = std::vector<std::uint8_t>;
using tolvane::test::unhex;

const std::string kEncryptionScalar = "c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721";
const std::string kSigningScalar = "0000000000000000000000000000000000000000000000000000000000000001";
// The order n of P-256. Valid private scalars run from 1 to n - 1, so this is the smallest value
// that is too large.
const std::string kOrder = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";

// A blob with the given createdAt bytes, length field and scalars.
Bytes blob(std::string_view created_at, std::size_t length_field, const std::string& enc = kEncryptionScalar,
           const std::string& sig = kSigningScalar) {
  // Seven bytes of magic, a zero and the version, 9 in all. The refusal table alters index 6 and
  // index 8 and relies on these positions.
  Bytes out = {'T', 'L', 'V', 'N', 'D', 'I', '3', 0, 1};
  for (int i = 0; i < 16; ++i) out.push_back(static_cast<std::uint8_t>(i));
  // High byte first, so 20 is written as 0, 20. The length is a parameter of its own so that a
  // test can make it disagree with the text that follows.
  out.push_back(static_cast<std::uint8_t>(length_field >> 8));
  out.push_back(static_cast<std::uint8_t>(length_field));
  out.insert(out.end(), created_at.begin(), created_at.end());
  // The encryption scalar comes first. Swapping the two would still parse, but each key would end
  // up in the other's role.
  for (const std::string* s : {&enc, &sig}) {
    const Bytes b = unhex(*s);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

constexpr std::string_view kTime = "2024-01-02T03:04:05Z";

TEST(DeviceIdentityBlob, ParsesAndDerivesThePublicKeys) {
  const Bytes b = blob(kTime, kTime.size());
  // 9 for magic and version, 16 for the identifier, 2 for the length, 20 for the time and 2 * 32
  // for the scalars.
  ASSERT_EQ(b.size(), 111u);
  auto identity = parse_device_identity(b);
  ASSERT_TRUE(identity.ok());
  EXPECT_EQ(identity->device_id.view(), "AAECAwQFBgcICQoLDA0ODw");
  EXPECT_EQ(identity->created_at.view(), kTime);
  // The encryption key is the RFC 6979 test key; the signing scalar 1 gives G.
  EXPECT_EQ(identity->encryption_public_key.view(),
            base64url_encode(unhex("3059301306072a8648ce3d020106082a8648ce3d03010703420004"
                                   "60fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6"
                                   "7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299")));
  EXPECT_EQ(identity->signing_public_key.view(),
            base64url_encode(unhex("3059301306072a8648ce3d020106082a8648ce3d03010703420004"
                                   "6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296"
                                   "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5")));
  // Index 0 of an uncompressed point is the marker 4, so index 1 is the first byte of x. This ties
  // the usable signing key to the same scalar as its public text.
  EXPECT_EQ(identity->signing_key.public_key().uncompressed_point()[1], 0x6b);
  auto encoded = encode_device_identity(*identity);
  ASSERT_TRUE(encoded.ok());
  // Byte equality shows that the encoder adds nothing and normalizes nothing, the time text
  // included.
  EXPECT_EQ(Bytes(encoded->begin(), encoded->end()), b);
}

TEST(DeviceIdentityBlob, RefusalTable) {
  const std::string offset_time = "2024-01-02T03:04:05+00:00";
  struct Case {
    Bytes bytes;
    bool accepted;
    const char* why;
  };
  // Each bad blob differs from an accepted one in a single byte, so no other check can be the
  // cause of its refusal.
  Bytes bad_magic = blob(kTime, 20);
  bad_magic[6] = '4';
  Bytes bad_version = blob(kTime, 20);
  bad_version[8] = 2;
  // The two accepted rows, with times of 20 and 25 characters, show that the length field is
  // really used. The zero scalar and n sit just outside the two ends of the valid range. The row
  // of 26 bytes ends one short of the 27 needed to reach the end of the length field.
  const Case cases[] = {
      {blob(kTime, 20), true, "111 bytes"},
      {blob(offset_time, offset_time.size()), true, "offset form"},
      {blob("2024-01-02T03:04:05X", 20), false, "not RFC 3339 (step 4)"},
      {blob("2024-01-02T03:04:0", 20), false, "length field 20, total 110"},
      {blob("", 0), false, "L of 0 (91 bytes)"},
      {blob(std::string(129, '1'), 129), false, "L of 129 (220 bytes)"},
      {blob("\xff\xfe\x32\x30-01-02T03:04:05Z", 20), false, "not UTF-8"},
      {blob(kTime, 20, std::string(64, '0')), false, "zero encryption scalar"},
      {blob(kTime, 20, kEncryptionScalar, kOrder), false, "signing scalar n"},
      {bad_magic, false, "magic"},
      {bad_version, false, "version"},
      {Bytes(26, 0), false, "too short to hold L"},
  };
  for (const Case& c : cases) {
    auto identity = parse_device_identity(c.bytes);
    EXPECT_EQ(identity.ok(), c.accepted) << c.why;
    if (!identity.ok()) {
      EXPECT_EQ(identity.error(), CoreError::invalid_input("invalid device identity blob")) << c.why;
    }
  }
}

TEST(DeviceIdentity, GeneratedRoundTripsThroughTheBlob) {
  auto identity = test::new_identity();
  EXPECT_EQ(identity.device_id.size(), 22u);
  // An encoded P-256 public key has 91 bytes, which make 122 base64url characters without padding;
  // the 16 bytes of the identifier make 22.
  EXPECT_EQ(identity.encryption_public_key.size(), 122u);
  EXPECT_EQ(identity.signing_public_key.size(), 122u);
  EXPECT_NE(identity.encryption_public_key, identity.signing_public_key);
  auto encoded = encode_device_identity(identity);
  ASSERT_TRUE(encoded.ok());
  auto back = parse_device_identity(*encoded);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->device_id, identity.device_id);
  EXPECT_EQ(back->created_at, identity.created_at);
  EXPECT_EQ(back->encryption_public_key, identity.encryption_public_key);
  EXPECT_EQ(back->signing_public_key, identity.signing_public_key);
  // Public texts are neither checked nor written: a wrong one encodes, and the
  // parser derives the right one.
  identity.encryption_public_key = identity.signing_public_key.clone();
  auto again = encode_device_identity(identity);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(parse_device_identity(*again)->encryption_public_key, back->encryption_public_key);
}

TEST(DeviceIdentity, EncodeRefusals) {
  auto identity = test::new_identity();
  // No base64 text has a length of 4n + 1, so 21 characters cannot be decoded, and that gives
  // another error than the next case, which decodes well but to 15 bytes.
  identity.device_id = SecureString(std::string_view("AAECAwQFBgcICQoLDA0OD"));  // 21 characters
  EXPECT_EQ(encode_device_identity(identity).error(), CoreError::corrupt_vault());
  identity.device_id = SecureString(std::string_view("AAECAwQFBgcICQoLDA0O"));  // 15 bytes
  EXPECT_EQ(encode_device_identity(identity).error(), CoreError::invalid_input("invalid device identity"));
  // A good identifier again, so that the refusals below come from the creation time alone.
  identity.device_id = SecureString(std::string_view("AAECAwQFBgcICQoLDA0ODw"));
  for (std::string_view created : {std::string_view(""), std::string_view("yesterday")}) {
    identity.created_at = SecureString(created);
    EXPECT_EQ(encode_device_identity(identity).error(), CoreError::invalid_input("invalid device identity"));
  }
}

TEST(DeviceDescriptor, EnrollmentKeyCheck) {
  const auto identity = test::new_identity();
  EXPECT_TRUE(check_enrollment_device_keys(device_descriptor_of(identity)).ok());
  const std::string p384 =
      "MHYwEAYHKoZIzj0CAQYFK4EEACIDYgAE6GuZXjUOTTEqlaa31djNzbRoL1iIAKHNbJcuHcsqWsONkARpUbA8yzsXmon9qIsbSFufLB9EsN1Bzm4"
      "8OmkLv6q-weH_Su-yRh_dpmKb7L1Dz3TBPYwaFiVhIkPwBGFI";
  // The number picks the entry of the pointer array in the loop: 0 identifier, 1 creation time, 2
  // encryption key, 3 signing key.
  struct Case {
    int field;
    std::string value;
  };
  const Case refused[] = {
      {0, "AAECAwQFBgcICQoLDA0O"},
      {0, "AAECAwQFBgcICQoLDA0OD"},
      {1, ""},
      {1, "2024-13-01T00:00:00Z"},
      {2, p384},
      {3, p384},
      {3, "AA"},
  };
  for (const Case& c : refused) {
    // A fresh descriptor for each row keeps the other three fields valid; the untouched one passes
    // at the top of the test.
    DeviceDescriptor d = device_descriptor_of(identity);
    SecureString* fields[] = {&d.device_id, &d.created_at, &d.encryption_public_key, &d.signing_public_key};
    *fields[c.field] = SecureString(std::string_view(c.value));
    auto checked = check_enrollment_device_keys(d);
    ASSERT_FALSE(checked.ok()) << c.value;
    EXPECT_EQ(checked.error(), CoreError::invalid_input("invalid device enrollment request")) << c.value;
  }
}

TEST(DeviceIdentity, ReleaseLeavesNoScalarInReleasedMemory) {
  // Declared outside the callback so that the test's own copy is still held, and not released,
  // while the memory is recorded.
  SecureBytes scalars;
  const auto released = tolvane::testing::released_during([&] {
    auto identity = test::new_identity();
    auto encoded = encode_device_identity(identity);
    ASSERT_TRUE(encoded.ok());
    auto back = parse_device_identity(*encoded);
    ASSERT_TRUE(back.ok());
    // The scalars are the last 64 bytes of the blob. The blob itself is released inside the
    // callback too, so it has to be wiped just like the two identities.
    scalars.assign(encoded->end() - 64, encoded->end());
  });
  const std::span<const std::uint8_t> all(scalars);
  EXPECT_FALSE(released.holds(all.first(32)));
  EXPECT_FALSE(released.holds(all.subspan(32)));
}

}  // namespace
}  // namespace tolvane::core
