#include "core/passkey/passkey_credential.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/document/passkey_checks.hpp"
#include "core/passkey/authenticator_data.hpp"
#include "support/codec.hpp"
#include "support/crypto/hash.hpp"
#include "support/crypto/p256.hpp"
#include "support/json/json_writer.hpp"
#include "tests/support/failing_random.hpp"

namespace tolvane::core {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes decode(std::string_view text) {
  auto bytes = base64url_decode(text);
  EXPECT_TRUE(bytes.has_value()) << text;
  return bytes ? Bytes(bytes->begin(), bytes->end()) : Bytes{};
}

std::string encode(const Bytes& bytes) { return base64url_encode(bytes); }

PasskeyCreationRequest creation_request() {
  PasskeyCreationRequest r;
  r.rp_id.assign("login.example.com");
  r.username.assign("ada@example.com");
  r.user_display_name.assign("Ada");
  r.user_handle.assign(encode(Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  r.created_at.assign("2026-01-02T03:04:05.678Z");
  r.user_verified = true;
  return r;
}

NewPasskeyCredential create() {
  auto created = create_passkey_credential(creation_request(), system_random_source());
  EXPECT_TRUE(created.ok());
  return std::move(created).value();
}

TEST(PasskeyCreation, AFailedDrawIsRandomFailure) {
  // The key's scalar, the credential id, the passkey id.
  tolvane::testing::FailingRandom counting;
  ASSERT_TRUE(create_passkey_credential(creation_request(), counting).ok());
  ASSERT_EQ(counting.draws(), 3u);
  for (std::size_t k = 1; k <= 3; ++k) {
    tolvane::testing::FailingRandom failing;
    failing.fail_from(k);
    auto refused = create_passkey_credential(creation_request(), failing);
    ASSERT_FALSE(refused.ok()) << k;
    EXPECT_EQ(refused.error().kind, CoreErrorKind::RandomFailure) << k;
    EXPECT_EQ(failing.draws(), k);
  }
}

std::string detail_of(const Status<CoreError>& status) {
  if (status.ok()) return "accepted";
  EXPECT_EQ(status.error().kind, CoreErrorKind::InvalidInput);
  return std::string(status.error().text.view());
}

TEST(PasskeyRelyingParty, RuleTable) {
  const std::string label63(63, 'a');
  // 253 characters: three labels of 63, one of 61 and three dots.
  const std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  ASSERT_EQ(name253.size(), 253u);
  struct Case {
    std::string id;
    bool accepted;
  };
  const Case cases[] = {
      {"localhost", true},
      {"LOCALHOST", false},
      {"example.com", true},
      {"Example.com", false},
      {"com", false},
      {"192.168.0.1", false},
      {"12.34", false},
      {".example.com", false},
      {"example.com.", false},
      {"example..com", false},
      {"example.com:443", false},
      {"https://example.com", false},
      {"-example.com", false},
      {"example-.com", false},
      {"exämple.com", false},
      {"123.example", true},
      {"my-site.example", true},
      {"xn--bcher-kva.example", true},
      {"", false},
      {"a/b.com", false},
      {name253, true},
      {name253 + "c", false},
      {label63 + ".com", true},
      {label63 + "a.com", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(validate_relying_party_id(c.id).ok(), c.accepted) << c.id;
    if (!c.accepted) {
      EXPECT_EQ(detail_of(validate_relying_party_id(c.id)), "invalid passkey: relying party ID") << c.id;
    }
  }
}

TEST(PasskeyCheck, StoredPasskeyTable) {
  const VaultPasskey base = create().passkey;
  ASSERT_TRUE(check_stored_passkey(base).ok());

  // Strict base64url: "A" is not a whole byte; the last character of "AB"
  // carries non-zero spare bits (a canonical encoder writes "AA").
  const std::string id_1023 = encode(Bytes(1023, 7));
  const std::string id_1024 = encode(Bytes(1024, 7));
  struct Case {
    const char* name;
    void (*change)(VaultPasskey&, const std::string&, const std::string&);
    std::string detail;
  };
  const Case cases[] = {
      {"as created", [](VaultPasskey&, const std::string&, const std::string&) {}, "accepted"},
      {"signCount 1", [](VaultPasskey& p, const std::string&, const std::string&) { p.sign_count = 1; }, "metadata"},
      {"algorithm -8", [](VaultPasskey& p, const std::string&, const std::string&) { p.algorithm = -8; }, "metadata"},
      {"state Active",
       [](VaultPasskey& p, const std::string&, const std::string&) {
         p.state = SecureString(std::string_view("Active"));
       },
       "metadata"},
      {"state hidden",
       [](VaultPasskey& p, const std::string&, const std::string&) {
         p.state = SecureString(std::string_view("hidden"));
       },
       "accepted"},
      {"backupState without eligibility",
       [](VaultPasskey& p, const std::string&, const std::string&) {
         p.backup_eligible = false;
         p.backup_state = true;
       },
       "metadata"},
      {"empty createdAt", [](VaultPasskey& p, const std::string&, const std::string&) { p.created_at.wipe(); },
       "metadata"},
      {"empty updatedAt", [](VaultPasskey& p, const std::string&, const std::string&) { p.updated_at.wipe(); },
       "metadata"},
      {"empty id", [](VaultPasskey& p, const std::string&, const std::string&) { p.id.wipe(); }, "metadata"},
      {"empty username", [](VaultPasskey& p, const std::string&, const std::string&) { p.username.wipe(); },
       "accepted"},
      {"bad rpId",
       [](VaultPasskey& p, const std::string&, const std::string&) {
         p.rp_id = SecureString(std::string_view("Example.com"));
       },
       "relying party ID"},
      {"credentialId of 1023 bytes",
       [](VaultPasskey& p, const std::string& ok, const std::string&) {
         p.credential_id = SecureString(std::string_view(ok));
       },
       "accepted"},
      {"credentialId of 1024 bytes",
       [](VaultPasskey& p, const std::string&, const std::string& big) {
         p.credential_id = SecureString(std::string_view(big));
       },
       "credential ID"},
      {"credentialId with padding",
       [](VaultPasskey& p, const std::string&, const std::string&) {
         p.credential_id = SecureString(std::string_view("AQ=="));
       },
       "credential ID"},
      {"credentialId with spare bits",
       [](VaultPasskey& p, const std::string&, const std::string&) {
         p.credential_id = SecureString(std::string_view("AB"));
       },
       "credential ID"},
      {"empty credentialId", [](VaultPasskey& p, const std::string&, const std::string&) { p.credential_id.wipe(); },
       "credential ID"},
      {"userHandle of 65 bytes",
       [](VaultPasskey& p, const std::string&, const std::string&) {
         p.user_handle = SecureString(std::string_view(base64url_encode(Bytes(65, 1))));
       },
       "user handle"},
      {"userHandle of 64 bytes",
       [](VaultPasskey& p, const std::string&, const std::string&) {
         p.user_handle = SecureString(std::string_view(base64url_encode(Bytes(64, 1))));
       },
       "accepted"},
      {"key of 63 bytes",
       [](VaultPasskey& p, const std::string&, const std::string&) {
         p.key = SecureString(std::string_view(base64url_encode(Bytes(63, 1))));
       },
       "private key"},
      {"key of 64 bytes that are no key",
       [](VaultPasskey& p, const std::string&, const std::string&) {
         p.key = SecureString(std::string_view(base64url_encode(Bytes(64, 0x30))));
       },
       "private key"},
  };
  for (const Case& c : cases) {
    VaultPasskey p = base.clone();
    c.change(p, id_1023, id_1024);
    const std::string expected = c.detail == "accepted" ? c.detail : "invalid passkey: " + c.detail;
    EXPECT_EQ(detail_of(check_stored_passkey(p)), expected) << c.name;
  }
}

TEST(PasskeyCreate, LayoutsOfANewCredential) {
  const NewPasskeyCredential created = create();
  const VaultPasskey& p = created.passkey;
  EXPECT_EQ(p.id.size(), 22u);
  EXPECT_EQ(p.credential_id.size(), 43u);
  EXPECT_EQ(p.key.size(), 184u);
  EXPECT_EQ(p.algorithm, -7);
  EXPECT_EQ(p.state.view(), "active");
  EXPECT_TRUE(p.backup_eligible);
  EXPECT_FALSE(p.backup_state);
  EXPECT_EQ(p.created_at.view(), p.updated_at.view());
  EXPECT_EQ(p.user_handle.view(), creation_request().user_handle.view());

  EXPECT_EQ(created.public_key_cose.size(), 103u);
  EXPECT_EQ(created.authenticator_data.size(), 219u);
  EXPECT_EQ(created.attestation_object.size(), 259u);

  const Bytes auth = decode(created.authenticator_data.view());
  ASSERT_EQ(auth.size(), 164u);
  const auto rp_hash = crypto::sha256(as_bytes("login.example.com"));
  EXPECT_EQ(Bytes(auth.begin(), auth.begin() + 32), Bytes(rp_hash.begin(), rp_hash.end()));
  EXPECT_EQ(auth[32], 0x4D);
  EXPECT_EQ(Bytes(auth.begin() + 33, auth.begin() + 53), Bytes(20, 0));  // counter and AAGUID
  EXPECT_EQ(Bytes(auth.begin() + 53, auth.begin() + 55), (Bytes{0x00, 0x20}));
  EXPECT_EQ(Bytes(auth.begin() + 55, auth.begin() + 87), decode(p.credential_id.view()));
  EXPECT_EQ(Bytes(auth.begin() + 87, auth.end()), decode(created.public_key_cose.view()));

  // The COSE key is the public key of the stored private key.
  auto key = crypto::parse_p256_private_key(decode(p.key.view()));
  ASSERT_TRUE(key.ok());
  auto pub = crypto::p256_public_key(*key);
  ASSERT_TRUE(pub.ok());
  const auto cose = encode_cose_p256_key(*pub);
  EXPECT_EQ(decode(created.public_key_cose.view()), Bytes(cose.begin(), cose.end()));
  const Bytes cose_head{0xA5, 0x01, 0x02, 0x03, 0x26, 0x20, 0x01, 0x21, 0x58, 0x20};
  EXPECT_EQ(Bytes(cose.begin(), cose.begin() + 10), cose_head);

  const Bytes attestation = decode(created.attestation_object.view());
  ASSERT_EQ(attestation.size(), 194u);
  const Bytes attestation_head{0xA3, 0x63, 0x66, 0x6D, 0x74, 0x64, 0x6E, 0x6F, 0x6E, 0x65,
                               0x67, 0x61, 0x74, 0x74, 0x53, 0x74, 0x6D, 0x74, 0xA0, 0x68,
                               0x61, 0x75, 0x74, 0x68, 0x44, 0x61, 0x74, 0x61, 0x58, 0xA4};
  EXPECT_EQ(Bytes(attestation.begin(), attestation.begin() + 30), attestation_head);
  EXPECT_EQ(Bytes(attestation.begin() + 30, attestation.end()), auth);
}

TEST(PasskeyCreate, EachCreationIsNew) {
  const NewPasskeyCredential a = create();
  const NewPasskeyCredential b = create();
  EXPECT_NE(a.passkey.id.view(), b.passkey.id.view());
  EXPECT_NE(a.passkey.credential_id.view(), b.passkey.credential_id.view());
  EXPECT_NE(a.passkey.key.view(), b.passkey.key.view());
}

TEST(PasskeyCreate, Refusals) {
  struct Case {
    const char* name;
    void (*change)(PasskeyCreationRequest&);
    const char* detail;
  };
  const Case cases[] = {
      {"not verified", [](PasskeyCreationRequest& r) { r.user_verified = false; },
       "local user verification is required"},
      {"empty createdAt", [](PasskeyCreationRequest& r) { r.created_at.clear(); }, "creation metadata"},
      {"username too long", [](PasskeyCreationRequest& r) { r.username.assign(1'048'577, 'a'); }, "creation metadata"},
      {"rpId with a port", [](PasskeyCreationRequest& r) { r.rp_id.assign("example.com:8443"); }, "relying party ID"},
      {"empty userHandle", [](PasskeyCreationRequest& r) { r.user_handle.clear(); }, "user handle"},
      {"padded userHandle", [](PasskeyCreationRequest& r) { r.user_handle.assign("AQ=="); }, "user handle"},
  };
  for (const Case& c : cases) {
    PasskeyCreationRequest r = creation_request();
    c.change(r);
    auto created = create_passkey_credential(r, system_random_source());
    ASSERT_FALSE(created.ok()) << c.name;
    EXPECT_EQ(created.error(), CoreError::invalid_input(std::string("invalid passkey: ") + c.detail)) << c.name;
  }
}

TEST(PasskeyAssert, SignsDeterministicallyWithTheStoredFlags) {
  VaultPasskey p = create().passkey;
  const Bytes hash(32, 0xAB);
  struct Case {
    bool eligible;
    bool state;
    std::uint8_t flags;
  };
  for (const Case c : {Case{true, false, 0x0D}, Case{true, true, 0x1D}, Case{false, false, 0x05}}) {
    p.backup_eligible = c.eligible;
    p.backup_state = c.state;
    auto first = sign_passkey_assertion(p, hash, true);
    auto second = sign_passkey_assertion(p, hash, true);
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_EQ(first->signature.view(), second->signature.view());
    const Bytes auth = decode(first->authenticator_data.view());
    ASSERT_EQ(auth.size(), 37u);
    EXPECT_EQ(first->authenticator_data.size(), 50u);
    EXPECT_EQ(auth[32], c.flags);
    EXPECT_EQ(Bytes(auth.begin() + 33, auth.end()), Bytes(4, 0));
    EXPECT_EQ(first->credential_id.view(), p.credential_id.view());
    EXPECT_EQ(first->user_handle.view(), p.user_handle.view());
    EXPECT_EQ(first->sign_count, 0u);
    EXPECT_LE(decode(first->signature.view()).size(), 72u);
  }
}

TEST(PasskeyAssert, Refusals) {
  const VaultPasskey active = create().passkey;
  VaultPasskey hidden = active.clone();
  hidden.state = SecureString(std::string_view("hidden"));
  VaultPasskey counted = active.clone();
  counted.sign_count = 3;
  const Bytes hash(32, 1);
  struct Case {
    const char* name;
    const VaultPasskey* passkey;
    Bytes hash;
    bool verified;
    const char* detail;
  };
  const Case cases[] = {
      {"stored check first", &counted, Bytes(31, 1), false, "metadata"},
      {"not verified", &active, hash, false, "local user verification is required"},
      {"hidden", &hidden, hash, true, "credential is hidden"},
      {"31-byte hash", &active, Bytes(31, 1), true, "client data hash"},
      {"33-byte hash", &active, Bytes(33, 1), true, "client data hash"},
  };
  for (const Case& c : cases) {
    auto signed_assertion = sign_passkey_assertion(*c.passkey, c.hash, c.verified);
    ASSERT_FALSE(signed_assertion.ok()) << c.name;
    EXPECT_EQ(signed_assertion.error(), CoreError::invalid_input(std::string("invalid passkey: ") + c.detail))
        << c.name;
  }
}

TEST(PasskeyAttestation, ByteStringHeads) {
  struct Case {
    std::size_t length;
    Bytes head;
  };
  const Case cases[] = {{0, {0x40}},
                        {23, {0x57}},
                        {24, {0x58, 24}},
                        {255, {0x58, 0xFF}},
                        {256, {0x59, 1, 0}},
                        {65535, {0x59, 0xFF, 0xFF}},
                        {65536, {0x5A, 0, 1, 0, 0}}};
  const Bytes prefix{0xA3, 0x63, 'f', 'm', 't',  0x64, 'n', 'o', 'n', 'e', 0x67, 'a', 't', 't',
                     'S',  't',  'm', 't', 0xA0, 0x68, 'a', 'u', 't', 'h', 'D',  'a', 't', 'a'};
  for (const Case& c : cases) {
    const Bytes data(c.length, 0x11);
    const Bytes object = build_none_attestation_object(data);
    ASSERT_EQ(object.size(), prefix.size() + c.head.size() + c.length) << c.length;
    EXPECT_EQ(Bytes(object.begin(), object.begin() + static_cast<std::ptrdiff_t>(prefix.size())), prefix);
    EXPECT_EQ(Bytes(object.begin() + static_cast<std::ptrdiff_t>(prefix.size()),
                    object.begin() + static_cast<std::ptrdiff_t>(prefix.size() + c.head.size())),
              c.head)
        << c.length;
  }
}

// Writes a credential and an assertion for tests/core/passkey_interop.py,
// which checks them with python3-fido2 and python3-cryptography. Runs only
// when ctest gives it a path.
TEST(PasskeyInterop, WritesVectorsForOutsideCheck) {
  const char* path = std::getenv("TOLVANE_PASSKEY_VECTORS");
  if (!path) GTEST_SKIP() << "TOLVANE_PASSKEY_VECTORS not set";
  const NewPasskeyCredential created = create();
  VaultPasskey p = created.passkey.clone();
  p.backup_state = true;  // the assertion carries BE and BS
  const Bytes client_data_hash = [] {
    const auto h = crypto::sha256(as_bytes(R"({"type":"webauthn.get","challenge":"AAAA"})"));
    return Bytes(h.begin(), h.end());
  }();
  auto assertion = sign_passkey_assertion(p, client_data_hash, true);
  ASSERT_TRUE(assertion.ok());
  JsonObject out;
  out.set("rpId", JsonValue(p.rp_id.view()));
  out.set("credentialId", JsonValue(p.credential_id.view()));
  out.set("key", JsonValue(p.key.view()));
  out.set("publicKeyCose", JsonValue(created.public_key_cose.view()));
  out.set("creationAuthenticatorData", JsonValue(created.authenticator_data.view()));
  out.set("attestationObject", JsonValue(created.attestation_object.view()));
  out.set("assertionAuthenticatorData", JsonValue(assertion->authenticator_data.view()));
  out.set("signature", JsonValue(assertion->signature.view()));
  out.set("clientDataHash", JsonValue(encode(client_data_hash)));
  const SecureString text = to_json_text(JsonValue(std::move(out)));
  std::ofstream(path, std::ios::binary) << text.view();
}

}  // namespace
}  // namespace tolvane::core
