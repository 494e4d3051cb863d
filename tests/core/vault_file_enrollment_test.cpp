// The device enrollment request: strict reading from bytes, its value form,
// and the public-key check it hands to the crypto module.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/vault_file/enrollment_request.hpp"
#include "support/crypto/p256.hpp"
#include "support/json/json_writer.hpp"
#include "vault_file_test_support.hpp"

namespace tolvane::core {
namespace {

using testing::plain;

const std::vector<std::pair<std::string, std::string>> kMembers = {
    {"kind", R"("tolvane-device-enrollment-request")"},
    {"protocolVersion", "1"},
    {"vaultId", R"("vault")"},
    {"requestId", R"("cmVx")"},
    {"requestedAt", R"("2026-01-01T00:00:00Z")"},
    {"expiresAt", R"("2026-01-01T00:15:00Z")"},
    {"deviceId", R"("ZGV2")"},
    {"deviceCreatedAt", R"("2025-12-31T00:00:00Z")"},
    {"encryptionPublicKey", R"("ZW5j")"},
    {"signingPublicKey", R"("c2ln")"},
    {"proof", R"("cHJvb2Y\u00e9\n")"},
};

std::string object_of(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string out = "{";
  for (const auto& [name, value] : members) out += (out.size() > 1 ? "," : "") + ("\"" + name + "\":" + value);
  return out + "}";
}

std::string array_of(std::size_t count) {
  std::string out = "[";
  for (std::size_t i = 0; i < count; ++i) out += (i ? "," : "") + (i < kMembers.size() ? kMembers[i].second : "\"x\"");
  return out + "]";
}

TEST(VaultFileEnrollment, ReadsEveryMemberInBothForms) {
  auto read = parse_enrollment_request(object_of(kMembers) + "\n");
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->protocol_version, 1);
  EXPECT_EQ(plain(read->kind), "tolvane-device-enrollment-request");
  EXPECT_EQ(plain(read->device_created_at), "2025-12-31T00:00:00Z");
  EXPECT_EQ(plain(read->proof), "cHJvb2Y\xc3\xa9\n");
  auto reversed_members = kMembers;
  std::reverse(reversed_members.begin(), reversed_members.end());
  auto reversed = parse_enrollment_request(object_of(reversed_members));
  ASSERT_TRUE(reversed.ok());
  EXPECT_EQ(*reversed, *read);
  auto array = parse_enrollment_request(array_of(11));
  ASSERT_TRUE(array.ok());
  EXPECT_EQ(*array, *read);
}

TEST(VaultFileEnrollment, EmptyTextsAndBoundaryVersionAreRead) {
  auto members = kMembers;
  members[10].second = R"("")";
  members[1].second = "255";
  auto read = parse_enrollment_request(object_of(members));
  ASSERT_TRUE(read.ok());
  EXPECT_TRUE(read->proof.empty());
  EXPECT_EQ(read->protocol_version, 255);
}

TEST(VaultFileEnrollment, RefusedRequests) {
  std::vector<std::string> cases = {"",
                                    "[]",
                                    "{}",
                                    "null",
                                    R"("tolvane")",
                                    array_of(10),
                                    array_of(12),
                                    object_of(kMembers) + "{}",
                                    object_of(kMembers) + "x"};
  for (std::size_t i = 0; i < kMembers.size(); ++i) {
    auto missing = kMembers;
    missing.erase(missing.begin() + static_cast<std::ptrdiff_t>(i));
    cases.push_back(object_of(missing));
    auto repeated = kMembers;
    repeated.push_back(kMembers[i]);
    cases.push_back(object_of(repeated));
    auto null_value = kMembers;
    null_value[i].second = "null";
    cases.push_back(object_of(null_value));
  }
  for (const char* name : {"extra", "Kind", "proof "}) {
    auto extra = kMembers;
    extra.emplace_back(name, "\"x\"");
    cases.push_back(object_of(extra));
  }
  for (const char* version : {"1.0", "1e0", "-1", "-0", "256", R"("1")", "true"}) {
    auto wrong = kMembers;
    wrong[1].second = version;
    cases.push_back(object_of(wrong));
  }
  for (const char* text : {"1", "true", "[]", "{}"}) {
    auto wrong = kMembers;
    wrong[4].second = text;
    cases.push_back(object_of(wrong));
  }
  for (const std::string& text : cases) {
    auto read = parse_enrollment_request(text);
    ASSERT_FALSE(read.ok()) << text;
    EXPECT_EQ(read.error(), CoreError::json());
  }
}

TEST(VaultFileEnrollment, MembersMatchByExactName) {
  for (std::size_t i = 0; i < kMembers.size(); ++i) EXPECT_EQ(match_enrollment_request_field(kMembers[i].first), i);
  EXPECT_FALSE(match_enrollment_request_field("Kind").has_value());
  EXPECT_FALSE(match_enrollment_request_field("").has_value());
}

TEST(VaultFileEnrollment, ValueIsWrittenSorted) {
  auto read = parse_enrollment_request(object_of(kMembers));
  ASSERT_TRUE(read.ok());
  const SecureString written = to_json_text(enrollment_request_to_value(*read));
  auto again = parse_enrollment_request(written.view());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *read);
  EXPECT_EQ(plain(written),
            R"({"deviceCreatedAt":"2025-12-31T00:00:00Z","deviceId":"ZGV2","encryptionPublicKey":"ZW5j",)"
            R"("expiresAt":"2026-01-01T00:15:00Z","kind":"tolvane-device-enrollment-request","proof":"cHJvb2Y)"
            "\xc3\xa9"
            R"(\n","protocolVersion":1,"requestId":"cmVx","requestedAt":"2026-01-01T00:00:00Z",)"
            R"("signingPublicKey":"c2ln","vaultId":"vault"})");
}

TEST(VaultFileEnrollment, PublicKeyCheckAcceptsOnlyACurvePoint) {
  auto key = crypto::generate_p256_private_key(system_random_source());
  ASSERT_TRUE(key.ok());
  auto pub = crypto::p256_public_key(*key);
  ASSERT_TRUE(pub.ok());
  // The 91-byte SubjectPublicKeyInfo of an uncompressed P-256 point.
  std::vector<std::uint8_t> spki = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01,
                                    0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};
  const auto point = pub->uncompressed_point();
  spki.insert(spki.end(), point.begin(), point.end());
  auto checked = check_enrollment_public_keys(spki);
  ASSERT_TRUE(checked.ok());
  EXPECT_EQ(*checked, *pub);

  auto off_curve = spki;
  off_curve.back() ^= 1;
  EXPECT_FALSE(check_enrollment_public_keys(off_curve).ok());
  auto trailing = spki;
  trailing.push_back(0);
  EXPECT_FALSE(check_enrollment_public_keys(trailing).ok());
  EXPECT_FALSE(check_enrollment_public_keys({}).ok());
}

}  // namespace
}  // namespace tolvane::core
