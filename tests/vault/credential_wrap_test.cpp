/*
 * Tests the lifecycle of a credential wrap: sealing a vault's root key under a password and
 * optional key file, opening it again, and swapping it inside an unlocked session. The fixture
 * owns a vault, and tests place a wrap in its header before asking for the root key back. Failures
 * fall into classes that the tests keep apart: input over a limit, credentials or bound fields
 * that do not match, and data that is malformed. The session tests build a whole file around a
 * wrap, because replacing the wrap must also leave a manifest that verifies.
 */
#include "core/vault/credential_wrap.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/shared/strict_base64url.hpp"
#include "core/vault/credential_wrap_internal.hpp"
#include "core/vault/manifest.hpp"
#include "core/vault/record_revision.hpp"
#include "probe/released_memory.hpp"
#include "support/crypto/gcm.hpp"
#include "vault/vault_fixture.hpp"

namespace tolvane::core {
namespace {

using test::kCheap;

// Gives a view, not a copy, so the text has to outlive the call that uses it; string literals and
// named strings do.
ByteSpan pw(std::string_view text) { return as_bytes(text); }

// GoogleTest builds a new fixture object for each test, so edits to the vault's header do not leak
// from one test into the next.
class CredentialWraps : public ::testing::Test {
 protected:
  test::TestVault vault;

  // Uses the kCheap parameters to keep key derivation quick, and only returns the wrap: a test
  // must assign it to vault.header before unwrap can see it. A null key file means none was given,
  // which differs from an empty one.
  CredentialWrapV3 cheap_wrap(std::string_view password, Keyfile keyfile = std::nullopt) {
    return detail::build_credential_wrap_with(kCheap, vault.root_key, vault.vault_id.view(), pw(password), keyfile,
                                              system_random_source())
        .value();
  }
  // Reads whatever wrap the header holds at that moment, and hands back the error rather than
  // calling value(), so that tests can compare it.
  Result<RootKey, CoreError> unwrap(std::string_view password, Keyfile keyfile = std::nullopt) {
    return unwrap_root_key(vault.header, pw(password), keyfile);
  }
};

TEST_F(CredentialWraps, OpensWithTheRightCredentialsOnly) {
  const std::uint8_t file_bytes[] = {1, 2, 3};
  vault.header.credential_wrap = cheap_wrap("pw", ByteSpan(file_bytes));
  auto root = unwrap("pw", ByteSpan(file_bytes));
  ASSERT_TRUE(root.ok());
  EXPECT_TRUE(crypto::constant_time_equal(*root, vault.root_key));
  // A wrong password and a missing or different key file give the same error, so the caller cannot
  // learn which of the two was wrong.
  EXPECT_EQ(unwrap("pW", ByteSpan(file_bytes)).error(), CoreError::generic_unlock());
  EXPECT_EQ(unwrap("pw").error(), CoreError::generic_unlock());              // no key file
  EXPECT_EQ(unwrap("pw", ByteSpan()).error(), CoreError::generic_unlock());  // an empty one is another
  // The reverse direction: a wrap sealed with an empty key file needs an empty key file to open,
  // and having none is refused.
  vault.header.credential_wrap = cheap_wrap("pw", ByteSpan());
  EXPECT_TRUE(unwrap("pw", ByteSpan()).ok());
  EXPECT_EQ(unwrap("pw").error(), CoreError::generic_unlock());
}

TEST_F(CredentialWraps, LimitsComeBeforeAnyKeyWork) {
  vault.header.credential_wrap = cheap_wrap("pw");
  vault.header.credential_wrap.kdf_params.memory_kib = 0;  // would be CorruptVault if reached
  const std::string long_password(1025, 'p');
  EXPECT_EQ(unwrap(long_password).error(), CoreError::invalid_input("password too long"));
  // One byte over the limit. The password passed with it is the right one, so the key file alone
  // decides the error.
  const std::vector<std::uint8_t> big(kMaxKeyfileBytes + 1, 0);
  EXPECT_EQ(unwrap("pw", ByteSpan(big)).error(), CoreError::invalid_keyfile("keyfile exceeds maximum size"));
  // The control for the two checks above: with acceptable input the same header does get as far as
  // the zero memory cost, so the earlier errors must have been returned before it was looked at.
  EXPECT_EQ(unwrap("pw").error(), CoreError::corrupt_vault());
  // Building enforces the password limit too, so no wrap is created that unwrapping would then
  // refuse.
  EXPECT_EQ(build_credential_wrap(vault.root_key, vault.vault_id.view(), pw(long_password), std::nullopt,
                                  system_random_source())
                .error(),
            CoreError::invalid_input("password too long"));
}

// Each of the twelve associated-data parts, and the ciphertext, changed alone.
TEST_F(CredentialWraps, TamperTable) {
  // Still 32 bytes, like a real salt, so it decodes cleanly and the failure comes from the changed
  // value and not from its format.
  const std::string other_salt = base64url_encode(std::vector<std::uint8_t>(32, 7));
  struct Case {
    const char* part;
    std::function<void(VaultFileHeaderV3&)> change;
    CoreError expected;
  };
  const CoreError unlock = CoreError::generic_unlock();
  // Values that are well formed but different, algorithm names included, end in the generic unlock
  // error. The last two cases cannot be decoded to the needed form and report a corrupt vault: 15
  // base64url characters carry 11 bytes where the nonce needs 12, and a single character carries
  // only 6 bits, less than one byte.
  const Case cases[] = {
      {"vaultId", [](auto& h) { h.vault_id = SecureString(std::string_view("AAECAwQFBgcICQoLDA0OEA")); }, unlock},
      {"kdf", [](auto& h) { h.credential_wrap.kdf = SecureString(std::string_view("argon2d")); }, unlock},
      {"timeCost", [](auto& h) { h.credential_wrap.kdf_params.time_cost = 2; }, unlock},
      {"memoryKiB", [](auto& h) { h.credential_wrap.kdf_params.memory_kib = 32; }, unlock},
      {"parallelism", [](auto& h) { h.credential_wrap.kdf_params.parallelism = 2; }, unlock},
      {"argon2Version", [](auto& h) { h.credential_wrap.kdf_params.argon2_version = 16; }, unlock},
      {"saltPw", [&](auto& h) { h.credential_wrap.salt_pw = SecureString(std::string_view(other_salt)); }, unlock},
      {"keyfileHash", [](auto& h) { h.credential_wrap.keyfile_hash = SecureString(std::string_view("sha-512")); },
       unlock},
      {"hkdf", [](auto& h) { h.credential_wrap.hkdf = SecureString(std::string_view("hkdf")); }, unlock},
      {"hkdfSalt", [&](auto& h) { h.credential_wrap.hkdf_salt = SecureString(std::string_view(other_salt)); }, unlock},
      {"cipher", [](auto& h) { h.credential_wrap.cipher = SecureString(std::string_view("aes")); }, unlock},
      {"nonce", [](auto& h) { h.credential_wrap.nonce = SecureString(std::string_view("AAAAAAAAAAAAAAAA")); }, unlock},
      {"ciphertext",
       [](auto& h) {
         SecureString& c = h.credential_wrap.ciphertext;
         // Picks a letter that differs from the current one, so the text always changes yet stays
         // valid base64url, leaving the GCM tag to catch it.
         c[10] = c[10] == 'A' ? 'B' : 'A';
       },
       unlock},
      {"nonce of 11 bytes",
       [](auto& h) { h.credential_wrap.nonce = SecureString(std::string_view("AAAAAAAAAAAAAAA")); },
       CoreError::corrupt_vault()},
      {"saltPw not base64url", [](auto& h) { h.credential_wrap.salt_pw = SecureString(std::string_view("A")); },
       CoreError::corrupt_vault()},
  };
  for (const Case& c : cases) {
    // Each case starts from a new header and wrap, since the previous change was made in place and
    // would otherwise add to this one.
    vault.header = vault.new_header();
    vault.header.credential_wrap = cheap_wrap("pw");
    // Shows that the wrap opens before the change, so the failure below can only be due to it.
    ASSERT_TRUE(unwrap("pw").ok());
    c.change(vault.header);
    auto root = unwrap("pw");
    // Must stop here on an unexpected success, as there would be no error to read on the next
    // line.
    ASSERT_FALSE(root.ok()) << c.part;
    EXPECT_EQ(root.error(), c.expected) << c.part;
  }
}

// Decryption succeeds here, so only a check on the length of the opened plaintext can refuse it.
TEST_F(CredentialWraps, PlaintextOfAnotherLengthIsCorrupt) {
  // A wrap sealed by hand around 31 bytes, under the right key and associated data.
  CredentialWrapV3 wrap = cheap_wrap("pw");
  // Key derivation takes the decoded bytes of the id and salts, while the associated data below
  // takes the id in its encoded form.
  const auto vault_id = decode_base64url_strict(vault.vault_id.view()).value();
  const auto kek =
      derive_credential_kek_v3(pw("pw"), vault_id, decode_base64url_strict(wrap.salt_pw.view()).value(),
                               decode_base64url_strict(wrap.hkdf_salt.view()).value(), kCheap, std::nullopt)
          .value();
  const auto nonce = decode_base64url_strict(wrap.nonce.view()).value();
  // The wrap's salts, nonce and parameters stay as they were, so unwrapping derives this same key
  // and associated data. Only the ciphertext is replaced, and it is not part of that data.
  const auto sealed = crypto::aes256_gcm_seal(kek, nonce, credential_wrap_aad(vault.vault_id.view(), wrap),
                                              ByteSpan(vault.root_key).first(31))
                          .value();
  wrap.ciphertext = base64url_encode_secret(sealed);
  vault.header.credential_wrap = std::move(wrap);
  EXPECT_EQ(unwrap("pw").error(), CoreError::corrupt_vault());
}

TEST_F(CredentialWraps, NewWrapsUseTheFixedParametersAndFreshRandomness) {
  // Goes through the public builder, at full derivation cost, because the fixture's cheap helper
  // would bypass the fixed parameters checked here.
  auto a = build_credential_wrap(vault.root_key, vault.vault_id.view(), pw("pw"), std::nullopt, system_random_source());
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->kdf_params, kNewWrapKdfParams);
  EXPECT_EQ(a->kdf.view(), "argon2id");
  EXPECT_EQ(a->keyfile_hash.view(), "sha-256");
  EXPECT_EQ(a->hkdf.view(), "hkdf-sha-256");
  EXPECT_EQ(a->cipher.view(), "aes-256-gcm");
  // Unpadded base64url lengths: a 32-byte salt takes 43 characters, a 12-byte nonce 16, and the
  // ciphertext 64, which is 48 bytes: the 32-byte root key plus the 16-byte GCM tag.
  EXPECT_EQ(a->salt_pw.size(), 43u);
  EXPECT_EQ(a->hkdf_salt.size(), 43u);
  EXPECT_EQ(a->nonce.size(), 16u);
  EXPECT_EQ(a->ciphertext.size(), 64u);
  vault.header.credential_wrap = std::move(*a);
  auto root = unwrap("pw");
  ASSERT_TRUE(root.ok());
  EXPECT_TRUE(crypto::constant_time_equal(*root, vault.root_key));
  // Same password, key and vault twice over, so any difference between the two comes from the
  // random source.
  const CredentialWrapV3 b = cheap_wrap("pw");
  const CredentialWrapV3 c = cheap_wrap("pw");
  EXPECT_NE(b.salt_pw, c.salt_pw);
  EXPECT_NE(b.hkdf_salt, c.hkdf_salt);
  EXPECT_NE(b.nonce, c.nonce);
  EXPECT_NE(b.ciphertext, c.ciphertext);
}

// A session's unlocked vault around the fixture's file, wrapped cheaply with "old".
UnlockedVaultV3 unlocked(test::TestVault& vault, CredentialWrapV3 wrap) {
  VaultFileV3 file;
  file.header = vault.new_header();
  file.header.credential_wrap = std::move(wrap);
  const SecureString rid = compute_record_id(vault.root_key, vault.vault_id.view(), "item", "i").value();
  file.records.push_back(seal_record_revision(vault.root_key, vault.vault_id.view(), vault.device, rid.view(),
                                              std::nullopt, "2024-01-02T00:00:00Z", test::payload("item", "i", "{}"),
                                              system_random_source())
                             .value());
  // Sealed last, since it takes the finished header, records and attachments as input.
  file.manifest = seal_manifest(vault.root_key, ManifestHeaderView::of(file.header), file.records, file.attachments,
                                system_random_source())
                      .value();
  // The id and root key are cloned so the fixture's vault stays usable; one test builds two
  // sessions from it.
  return UnlockedVaultV3{
      vault.vault_id.clone(), test::new_identity(), std::move(file), vault.root_key.clone(), {}, std::nullopt};
}

TEST_F(CredentialWraps, RewrapChecksTheSessionsRootKeyThenReplaces) {
  UnlockedVaultV3 session = unlocked(vault, cheap_wrap("old"));
  EXPECT_EQ(rewrap_credentials(session, pw("wrong"), std::nullopt, pw("new"), std::nullopt, "2030-01-01T00:00:00Z",
                               system_random_source())
                .error(),
            CoreError::generic_unlock());
  // A wrap carried over from a vault with another root key opens, but to another key.
  test::TestVault other;
  // XOR with 0xFF changes the byte whatever it held, so the two root keys differ even if both
  // fixtures start out with equal ones.
  other.root_key[0] ^= 0xFF;
  // The id is bound into the wrap. With a different one the wrap would not open at all, and the
  // root key comparison would go untested.
  other.vault_id = vault.vault_id.clone();
  const CredentialWrapV3 foreign = detail::build_credential_wrap_with(kCheap, other.root_key, other.vault_id.view(),
                                                                      pw("old"), std::nullopt, system_random_source())
                                       .value();
  // Initialised by position, and nearly all fields have the same type, so two swapped entries
  // would still compile.
  session.file.header.credential_wrap =
      CredentialWrapV3{foreign.kdf.clone(),          foreign.kdf_params,    foreign.salt_pw.clone(),
                       foreign.keyfile_hash.clone(), foreign.hkdf.clone(),  foreign.hkdf_salt.clone(),
                       foreign.cipher.clone(),       foreign.nonce.clone(), foreign.ciphertext.clone()};
  EXPECT_EQ(rewrap_credentials(session, pw("old"), std::nullopt, pw("new"), std::nullopt, "2030-01-01T00:00:00Z",
                               system_random_source())
                .error(),
            CoreError::generic_unlock());

  // Starts again from a good session, because the last one still carries the foreign wrap.
  session = unlocked(vault, cheap_wrap("old"));
  ASSERT_TRUE(rewrap_credentials(session, pw("old"), std::nullopt, pw("new"), std::nullopt, "2030-01-01T00:00:00Z",
                                 system_random_source())
                  .ok());
  EXPECT_EQ(session.file.header.updated_at.view(), "2030-01-01T00:00:00Z");
  // The header changed, so the manifest must have been sealed again to match it.
  EXPECT_TRUE(verify_manifest(session.root_key, session.file).ok());
  EXPECT_EQ(unwrap_root_key(session.file.header, pw("old"), std::nullopt).error(), CoreError::generic_unlock());
  auto root = unwrap_root_key(session.file.header, pw("new"), std::nullopt);
  ASSERT_TRUE(root.ok());
  // The record was sealed before the rewrap and still opens: changing credentials keeps the root
  // key, so records need no new encryption.
  EXPECT_TRUE(open_record_revision(*root, session.file.header, session.file.records[0]).ok());
}

TEST_F(CredentialWraps, ReplaceIsAllOrNothing) {
  UnlockedVaultV3 session = unlocked(vault, cheap_wrap("old"));
  // A later header time stays; and a chunk the manifest cannot digest makes
  // the manifest seal fail after the new wrap was built.
  session.file.header.updated_at = SecureString(std::string_view("2099-01-01T00:00:00Z"));
  AttachmentV3 broken;
  broken.attachment_id = SecureString(std::string_view("a"));
  // The lone "A" is not valid base64url, as in the tamper table, and is what the digest fails on.
  broken.chunks.push_back({0, SecureString(std::string_view("AAAAAAAAAAAAAAAA")), SecureString(std::string_view("A"))});
  session.file.attachments.push_back(std::move(broken));
  // Cloned so that the comparison is with the old contents, even if the session's own strings were
  // overwritten.
  const SecureString wrap_before = session.file.header.credential_wrap.ciphertext.clone();
  const SecureString manifest_before = session.file.manifest.ciphertext.clone();
  EXPECT_EQ(
      replace_credential_wrap(session, pw("new"), std::nullopt, "2030-01-01T00:00:00Z", system_random_source()).error(),
      CoreError::corrupt_vault());
  EXPECT_EQ(session.file.header.credential_wrap.ciphertext, wrap_before);
  EXPECT_EQ(session.file.manifest.ciphertext, manifest_before);
  EXPECT_EQ(session.file.header.updated_at.view(), "2099-01-01T00:00:00Z");
  // The old password still opens the session's header, so a failed replacement does not lock the
  // user out.
  EXPECT_TRUE(unwrap_root_key(session.file.header, pw("old"), std::nullopt).ok());
}

TEST_F(CredentialWraps, NoRootKeyInReleasedMemory) {
  vault.header.credential_wrap = cheap_wrap("pw");
  // The recovered key lives and dies inside the lambda, so its memory is released while being
  // watched. The fixture's own copy outlives the lambda and serves as the pattern to search for.
  const auto released = tolvane::testing::released_during([&] {
    auto root = unwrap("pw");
    ASSERT_TRUE(root.ok());
  });
  EXPECT_FALSE(released.holds(ByteSpan(vault.root_key)));
}

}  // namespace
}  // namespace tolvane::core
