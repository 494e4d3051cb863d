// Enrollment codes made outside the library are reviewed check by check;
// approval and revocation change the vault file all or nothing, keep the
// registry's limit, and leave files that open with the devices they grant.

#include "core/vault/device_enrollment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/vault/device_grant.hpp"
#include "core/vault/file_rebuild.hpp"
#include "core/vault/manifest.hpp"
#include "core/vault/vault_create.hpp"
#include "core/vault/vault_open.hpp"
#include "core/vault/vault_structure.hpp"
#include "probe/released_memory.hpp"
#include "support/codec.hpp"
#include "support/crypto/p256.hpp"
#include "support/failing_random.hpp"
#include "vault/enrollment_codes.hpp"
#include "vault/vault_fixture.hpp"

namespace tolvane::core {
namespace {

using test::file_text;
using test::kCheapest;
using test::kPassword;
using test::reread;
using tolvane::test::text_of;
using tolvane::testing::FailingRandom;

// The text ends in a numeric offset and milliseconds rather than Z. The tests compare it character
// for character with what the vault stores, so a time has to be kept as it was passed in, not
// rewritten to another form.
constexpr std::string_view kEnrolledAt = "2026-03-04T05:06:07.089+00:00";
// 05:06:07.089 on 4 March 2026 in milliseconds since 1970, for the script that takes a number. It
// must be changed together with the text above, or the script's codes are made for another moment
// than the one the tests review them at.
constexpr std::int64_t kEnrolledAtMs = 1'772'600'767'089;  // kEnrolledAt

TolvaneVaultPlaintext mail_document() {
  return parse_vault_plaintext(
             R"({"version":1,"id":"d","createdAt":"2024-01-01T00:00:00Z","updatedAt":"2024-01-02T00:00:00Z",)"
             R"("items":[{"id":"i1","name":"Mail","createdAt":"2024-01-01T00:00:00Z",)"
             R"("updatedAt":"2024-01-01T00:00:00Z"}],"folders":[],"settings":{}})")
      .value();
}

// A new vault whose creator's identity holds the one grant, last changed
// before kEnrolledAt.
UnlockedVaultV3 created_vault() {
  // The cheapest key derivation setting keeps this quick, which matters because the draw and limit
  // tests build a vault many times over.
  UnlockedVaultV3 vault = detail::create_vault_v3_with(kCheapest, mail_document(), as_bytes(kPassword), std::nullopt,
                                                       std::nullopt, kNoReopeningBound, system_random_source())
                              .value();
  VaultFileV3& file = vault.file;
  file.header.updated_at = SecureString(std::string_view("2024-01-02T00:00:00Z"));
  // The manifest is sealed over a view of the header, so the edit of updated_at just above makes
  // the old seal stale. Sealing again with the vault's own root key gives the tests a file that
  // verifies before they touch it.
  file.manifest = seal_manifest(vault.root_key, ManifestHeaderView::of(file.header), file.records, file.attachments,
                                system_random_source())
                      .value();
  return vault;
}

// std::equal takes its length from a alone, so this relies on both keys having the one size of
// RootKey.
bool same_key(const RootKey& a, const RootKey& b) { return std::equal(a.data(), a.data() + a.size(), b.data()); }

// Changes exactly one character and stays inside the base64url alphabet, so the text still
// decodes, to other bytes. The middle is used because the last character may carry unused bits;
// for a text of 22 characters the index is 11. An 'A' becomes 'B', since writing 'A' again would
// change nothing. The text must not be empty.
void flip_middle(SecureString& text) {
  std::string t(text.view());
  t[t.size() / 2] = t[t.size() / 2] == 'A' ? 'B' : 'A';
  text = SecureString(t);
}

// The script's answer, made once per program run.
const JsonValue& outside_codes() {
  // The first argument is the vault identifier the codes are made for, the base64url text of the
  // bytes 0 to 15. The fingerprint test passes the same text when it reviews the code, so the two
  // must stay equal.
  static const JsonValue codes = tolvane::test::make_enrollment_codes("AAECAwQFBgcICQoLDA0ODw", kEnrolledAtMs);
  return codes;
}

// The public half of the script's device, as an approver sees it. outside_identity() reads the
// private half from the same JSON object, so a grant made for this descriptor can be opened with
// that identity.
DeviceDescriptor outside_descriptor() {
  const JsonValue& device = *outside_codes().find("device");
  return {SecureString(text_of(device, "deviceId")), SecureString(text_of(device, "createdAt")),
          SecureString(text_of(device, "encryptionPublicKey")), SecureString(text_of(device, "signingPublicKey"))};
}

// Parsed anew on each call because unlock_with_device is handed an identity of its own; the JSON
// keeps the blob for the next caller.
DeviceIdentity outside_identity() {
  auto blob = base64url_decode(text_of(*outside_codes().find("device"), "blob"));
  return parse_device_identity(blob.value()).value();
}

// The private keys are dropped with the temporary identity. Such a device can be approved and
// revoked, but no test can open a file with it; those that need to open one use the outside
// device.
DeviceDescriptor new_descriptor() { return device_descriptor_of(test::new_identity()); }

// Everything of the vault a failed operation must leave as it was.
std::string state_of(const UnlockedVaultV3& vault) {
  const DeviceIdentity& d = vault.device_identity;
  const auto scalar = [](const crypto::P256PrivateKey& k) { return base64url_encode(k.scalar()); };
  // One string makes the before and after comparison a single EXPECT_EQ. The file goes in as its
  // serialized text, so a new nonce or a resealed manifest shows up even when the grants look the
  // same. The secrets are included because revoking the own device replaces them, and a failure
  // halfway must not leave a new identity beside an old file. The record map is represented only
  // by its size.
  return std::string(file_text(vault.file).view()) + "|" + std::string(d.device_id.view()) + "|" +
         std::string(d.created_at.view()) + "|" + std::string(d.encryption_public_key.view()) + "|" +
         std::string(d.signing_public_key.view()) + "|" + scalar(d.encryption_secret) + "|" + scalar(d.signing_secret) +
         "|" + base64url_encode(ByteSpan(vault.root_key.data(), vault.root_key.size())) + "|" +
         std::to_string(vault.record_map.size());
}

// Order is that of the encoded text, not of the decoded bytes: in ASCII '-' and the digits come
// before the letters, while in base64url they stand for the highest values. Equal neighbours also
// pass, so this proves order and not uniqueness.
bool sorted_by_id(const std::vector<DeviceGrantV3>& devices) {
  return std::is_sorted(devices.begin(), devices.end(), [](const DeviceGrantV3& a, const DeviceGrantV3& b) {
    return a.device_id.view() < b.device_id.view();
  });
}

// Revoked grants of devices long gone, with ids that sort around the real ones.
void fill_registry(UnlockedVaultV3& vault, std::size_t grants) {
  std::vector<DeviceGrantV3>& devices = vault.file.header.devices;
  // The loop counts the grants already present. With the creator's one grant and a target of 9,999
  // it adds 9,998.
  for (std::size_t n = 0; devices.size() < grants; ++n) {
    std::vector<std::uint8_t> id(16, 0x5A);
    // The counter goes into the first two bytes, high byte first, so n = 300 gives 1 and 44. This
    // keeps the identifiers distinct up to 65,536 rounds, well above the registry's limit.
    id[0] = static_cast<std::uint8_t>(n >> 8);
    id[1] = static_cast<std::uint8_t>(n);
    // Revoked grants carry a revocation time and no root key grant. The one-letter keys are enough
    // here: the limit test runs check_vault_structure over the filled registry and expects it to
    // pass.
    devices.push_back({SecureString(base64url_encode(id)), SecureString(std::string_view("revoked")),
                       SecureString(std::string_view("2025-01-01T00:00:00Z")),
                       SecureString(std::string_view("2025-01-02T00:00:00Z")), SecureString(std::string_view("e")),
                       SecureString(std::string_view("s")), std::nullopt});
  }
  // The registry is kept in identifier order, and the creator's grant was first in the list before
  // the others were appended. The manifest is left stale on purpose; the operation under test
  // seals a new one, which the limit test then verifies.
  std::stable_sort(devices.begin(), devices.end(), [](const DeviceGrantV3& a, const DeviceGrantV3& b) {
    return a.device_id.view() < b.device_id.view();
  });
}

// Takes the script's verdict for each case as the expected result, so the library is measured
// against a separate implementation and not against codes it made itself.
TEST(EnrollmentReview, EveryCaseOfTheOutsideTableIsDecidedAsItsChecksSay) {
  const JsonValue& codes = outside_codes();
  const JsonValue* cases = codes.find("cases");
  ASSERT_TRUE(cases != nullptr && cases->as_array() != nullptr);
  // An empty table would let the loop below pass without having reviewed anything.
  ASSERT_FALSE(cases->as_array()->empty());
  for (const JsonValue& c : *cases->as_array()) {
    SCOPED_TRACE(std::string(text_of(c, "name")));
    const bool accept = *c.find("accept")->as_bool();
    auto review = verify_enrollment_request(text_of(c, "code"), text_of(c, "vaultId"), text_of(c, "now"));
    ASSERT_EQ(review.ok(), accept);
    // Whichever check fails, the caller gets the same kind and the same text, so a refusal does
    // not tell which part of the code was wrong.
    if (!accept) {
      EXPECT_EQ(review.error().kind, CoreErrorKind::InvalidInput);
      EXPECT_EQ(review.error().text.view(), "invalid device enrollment request");
      continue;
    }
    // The fingerprint is the script's own, and stable.
    EXPECT_EQ(review->fingerprint.view(), text_of(c, "fingerprint"));
    // A review consumes nothing: the same code, vault and time give the same answer a second time.
    auto again = verify_enrollment_request(text_of(c, "code"), text_of(c, "vaultId"), text_of(c, "now"));
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->fingerprint.view(), review->fingerprint.view());
    // The identity handed on for approval must be the one inside the reviewed request, field by
    // field; otherwise the user would confirm one device's fingerprint and approve another.
    const DeviceEnrollmentRequestV1& r = review->request;
    EXPECT_EQ(review->public_identity.device_id.view(), r.device_id.view());
    EXPECT_EQ(review->public_identity.created_at.view(), r.device_created_at.view());
    EXPECT_EQ(review->public_identity.encryption_public_key.view(), r.encryption_public_key.view());
    EXPECT_EQ(review->public_identity.signing_public_key.view(), r.signing_public_key.view());
  }
}

TEST(EnrollmentReview, FingerprintIsFourGroupsOfFiveUpperCaseSymbols) {
  auto review = verify_enrollment_request(text_of(outside_codes(), "code"), "AAECAwQFBgcICQoLDA0ODw", kEnrolledAt);
  ASSERT_TRUE(review.ok());
  const std::string_view f = review->fingerprint.view();
  // Four groups of five symbols and three separators: 4 * 5 + 3 = 23.
  ASSERT_EQ(f.size(), 23u);
  for (std::size_t i = 0; i < f.size(); ++i) {
    // Each group with its separator takes six characters, so the separators stand at 5, 11 and 17.
    if (i % 6 == 5) {
      EXPECT_EQ(f[i], '-');
    } else {
      // A '-' may also occur inside a group, because the symbols are base64url characters in upper
      // case. Code that reads a fingerprint must therefore go by position and not split at each
      // '-'.
      EXPECT_TRUE((f[i] >= 'A' && f[i] <= 'Z') || (f[i] >= '0' && f[i] <= '9') || f[i] == '-' || f[i] == '_') << f;
    }
  }
  EXPECT_EQ(f, text_of(outside_codes(), "fingerprint"));
}

TEST(EnrollmentApproval, TheApprovedDeviceOpensTheFileAndIsApprovedOnlyOnce) {
  UnlockedVaultV3 vault = created_vault();
  const DeviceDescriptor device = outside_descriptor();
  auto approved = approve_enrollment(vault, device, kEnrolledAt, kNoReopeningBound, system_random_source());
  ASSERT_TRUE(approved.ok());
  // The bool tells whether the vault was changed: true for a new grant, false when the device
  // already held it. Refusals come back as errors instead.
  EXPECT_TRUE(*approved);
  const auto& devices = vault.file.header.devices;
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_TRUE(sorted_by_id(devices));
  const DeviceGrantV3* grant = find_device_grant_by_id(devices, device.device_id.view());
  ASSERT_NE(grant, nullptr);
  EXPECT_EQ(grant->status.view(), "active");
  // The grant keeps the device's own creation time from the descriptor. The time of approval goes
  // into the header's updated_at, checked next.
  EXPECT_EQ(grant->created_at.view(), device.created_at.view());
  EXPECT_EQ(vault.file.header.updated_at.view(), kEnrolledAt);
  ASSERT_TRUE(check_vault_structure(vault.file).ok());

  // Approving the same device again changes nothing.
  const std::string before = state_of(vault);
  auto again = approve_enrollment(vault, device, kEnrolledAt, kNoReopeningBound, system_random_source());
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(*again);
  EXPECT_EQ(state_of(vault), before);

  // The outside device opens the file as written, to the same document.
  auto opened = unlock_with_device(reread(vault.file), outside_identity(), kEnrolledAt, system_random_source());
  ASSERT_TRUE(opened.ok()) << static_cast<int>(opened.error().kind);
  EXPECT_EQ(opened->document.items.size(), 1u);
  // Equal keys show that the new grant carries this vault's root key, so both devices work on the
  // same vault rather than on a re-keyed copy.
  EXPECT_TRUE(same_key(opened->vault.root_key, vault.root_key));
}

// An identifier is bound to its first keys for good. Only an identical, still active device gets
// the harmless false of the test above; other keys under its identifier, or a return after
// revocation, are errors.
TEST(EnrollmentApproval, AKnownIdentifierWithOtherKeysOrRevokedCannotComeBack) {
  UnlockedVaultV3 vault = created_vault();
  const DeviceDescriptor device = new_descriptor();
  ASSERT_TRUE(approve_enrollment(vault, device, kEnrolledAt, kNoReopeningBound, system_random_source()).ok());

  DeviceDescriptor other_keys = new_descriptor();
  // Only the identifier is borrowed, so the keys are valid but belong to someone else. Accepting
  // them would swap the holder of an existing grant.
  other_keys.device_id = device.device_id.clone();
  const std::string before = state_of(vault);
  auto refused = approve_enrollment(vault, other_keys, kEnrolledAt, kNoReopeningBound, system_random_source());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text.view(), "device identifier cannot be re-enrolled");
  EXPECT_EQ(state_of(vault), before);

  ASSERT_TRUE(
      revoke_device(vault, device.device_id.view(), kEnrolledAt, kNoReopeningBound, system_random_source()).value());
  // The descriptor is the one approved at first, keys included, so the revocation alone is what
  // refuses it. A device that is to return needs a new identity with a new identifier.
  auto revoked = approve_enrollment(vault, device, kEnrolledAt, kNoReopeningBound, system_random_source());
  ASSERT_FALSE(revoked.ok());
  EXPECT_EQ(revoked.error().text.view(), "device identifier cannot be re-enrolled");
}

TEST(EnrollmentApproval, MalformedDescriptorsAndTimesAreRefused) {
  UnlockedVaultV3 vault = created_vault();
  const std::string before = state_of(vault);
  DeviceDescriptor short_id = new_descriptor();
  // 15 bytes encode to 20 clean characters, so the text decodes without error and only the length
  // of the identifier is wrong.
  short_id.device_id = SecureString(base64url_encode(std::vector<std::uint8_t>(15, 1)));
  // The second pair has both a bad identifier and a bad time and must give the same text as either
  // fault alone. Pointers are used so that the initializer list does not have to copy the
  // descriptor.
  for (auto [descriptor, now] : {std::pair{&short_id, kEnrolledAt}, std::pair{&short_id, std::string_view("soon")}}) {
    auto refused = approve_enrollment(vault, *descriptor, now, kNoReopeningBound, system_random_source());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text.view(), "invalid device enrollment request");
  }
  // A good descriptor with a space where the time needs its 'T', so only the time can be at fault.
  auto bad_time =
      approve_enrollment(vault, new_descriptor(), "2026-03-04 05:06:07Z", kNoReopeningBound, system_random_source());
  ASSERT_FALSE(bad_time.ok());
  EXPECT_EQ(bad_time.error().text.view(), "invalid device enrollment request");
  EXPECT_EQ(state_of(vault), before);
}

TEST(EnrollmentApproval, UpdatedAtIsNeverMovedBackwards) {
  struct Case {
    std::string_view stored;
    std::string_view expected;
  };
  // The first stored time lies before kEnrolledAt and moves up to it; the second lies far in the
  // future, as after a wrong clock, and must stay. Both operations go through the same rule.
  for (const Case& c :
       {Case{"2024-01-02T00:00:00Z", kEnrolledAt}, Case{"9999-01-01T00:00:00Z", "9999-01-01T00:00:00Z"}}) {
    UnlockedVaultV3 vault = created_vault();
    // This leaves the manifest sealed over the former time. The operations do not need it to
    // match, and seal a new one, which verify_manifest checks at the end of the round.
    vault.file.header.updated_at = SecureString(c.stored);
    ASSERT_TRUE(
        approve_enrollment(vault, new_descriptor(), kEnrolledAt, kNoReopeningBound, system_random_source()).ok());
    EXPECT_EQ(vault.file.header.updated_at.view(), c.expected);
    ASSERT_TRUE(revoke_device(vault, vault.device_identity.device_id.view(), kEnrolledAt, kNoReopeningBound,
                              system_random_source())
                    .ok());
    EXPECT_EQ(vault.file.header.updated_at.view(), c.expected);
    EXPECT_TRUE(verify_manifest(vault.root_key, vault.file).ok());
  }
}

TEST(DeviceRevocation, AnotherDeviceLosesItsGrantOnceAndForAll) {
  UnlockedVaultV3 vault = created_vault();
  const DeviceDescriptor device = outside_descriptor();
  ASSERT_TRUE(approve_enrollment(vault, device, kEnrolledAt, kNoReopeningBound, system_random_source()).ok());
  // Copied so that the check further down can show that revoking another device leaves the
  // session's own identity in place.
  const std::string own_id(vault.device_identity.device_id.view());

  // Differs from the time of approval, so the revoked_at check can tell the moment of revocation
  // from the moment the grant was made.
  constexpr std::string_view kLater = "2026-03-04T05:10:00+00:00";
  auto revoked = revoke_device(vault, device.device_id.view(), kLater, kNoReopeningBound, system_random_source());
  ASSERT_TRUE(revoked.ok());
  EXPECT_TRUE(*revoked);
  // The grant stays in the registry as a record that the identifier is spent, which is what lets a
  // later approval refuse it. Only its root key grant is removed, so the file no longer holds
  // anything the device could open.
  const DeviceGrantV3* grant = find_device_grant_by_id(vault.file.header.devices, device.device_id.view());
  ASSERT_NE(grant, nullptr);
  EXPECT_EQ(grant->status.view(), "revoked");
  ASSERT_TRUE(grant->revoked_at.has_value());
  EXPECT_EQ(grant->revoked_at->view(), kLater);
  EXPECT_FALSE(grant->root_key_grant.has_value());
  EXPECT_EQ(vault.device_identity.device_id.view(), own_id);
  ASSERT_TRUE(check_vault_structure(vault.file).ok());

  // The device still has its private keys, and the vault's root key has not been compared or
  // replaced here; what stops it is that the written file has no grant for it to open. The error
  // is the generic one.
  auto opened = unlock_with_device(reread(vault.file), outside_identity(), kLater, system_random_source());
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().kind, CoreErrorKind::GenericUnlock);

  const std::string before = state_of(vault);
  // A later time is passed on purpose. Returning false with an unchanged state shows that the
  // first revocation time is kept and not overwritten.
  auto again =
      revoke_device(vault, device.device_id.view(), "2027-01-01T00:00:00Z", kNoReopeningBound, system_random_source());
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(*again);
  EXPECT_EQ(state_of(vault), before);

  // An identifier of the right length that no grant has. Unlike a device already revoked, this is
  // an error and not a false.
  auto missing = revoke_device(vault, "AAAAAAAAAAAAAAAAAAAAAA", kLater, kNoReopeningBound, system_random_source());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text.view(), "device grant not found");
  EXPECT_EQ(state_of(vault), before);
}

TEST(DeviceRevocation, RevokingTheOwnDeviceLeavesASuccessorThatSavesAndReopens) {
  UnlockedVaultV3 vault = created_vault();
  const TolvaneVaultPlaintext doc = mail_document();
  // Saved before the revocation, which replaces vault.device_identity and with it the only copy of
  // the old keys the session holds.
  const SecureBytes old_blob = encode_device_identity(vault.device_identity).value();
  // A copy and not a view, since the text it comes from belongs to the identity that revoke_device
  // replaces.
  const std::string old_id(vault.device_identity.device_id.view());

  auto revoked = revoke_device(vault, old_id, kEnrolledAt, kNoReopeningBound, system_random_source());
  ASSERT_TRUE(revoked.ok());
  EXPECT_TRUE(*revoked);
  // A reference to the member, bound after the revocation, so it names the new identity. A session
  // without an active device could no longer sign its records, which is why a successor takes over
  // in the same step.
  const DeviceIdentity& successor = vault.device_identity;
  EXPECT_NE(successor.device_id.view(), old_id);
  EXPECT_EQ(successor.created_at.view(), kEnrolledAt);
  const auto& devices = vault.file.header.devices;
  // One revoked grant and one for the successor: revoking the own device makes the registry grow
  // by one.
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_TRUE(sorted_by_id(devices));
  EXPECT_EQ(find_device_grant_by_id(devices, old_id)->status.view(), "revoked");
  const DeviceGrantV3* fresh = find_device_grant_by_id(devices, successor.device_id.view());
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->status.view(), "active");
  EXPECT_EQ(fresh->created_at.view(), kEnrolledAt);

  // The session saves (its records re-signed by the successor) and the file
  // opens by password and by the successor, never by the old identity.
  ASSERT_TRUE(rebuild_vault_file(vault, doc, kNoReopeningBound, system_random_source()).ok());
  EXPECT_EQ(vault.file.header.devices.size(), 2u);
  auto by_password = open_vault_v3(reread(vault.file), as_bytes(kPassword), std::nullopt, std::nullopt, kEnrolledAt,
                                   system_random_source());
  ASSERT_TRUE(by_password.ok()) << static_cast<int>(by_password.error().kind);
  // unlock_with_device takes the identity over, while the session still needs its own. Encoding
  // and parsing it yields a second one, and shows on the way that a successor survives being
  // stored.
  auto identity = parse_device_identity(encode_device_identity(successor).value()).value();
  EXPECT_TRUE(unlock_with_device(reread(vault.file), std::move(identity), kEnrolledAt, system_random_source()).ok());
  // The old blob still parses; the refusal comes from the file, in which its grant is revoked.
  auto old = unlock_with_device(reread(vault.file), parse_device_identity(old_blob).value(), kEnrolledAt,
                                system_random_source());
  ASSERT_FALSE(old.ok());
  EXPECT_EQ(old.error().kind, CoreErrorKind::GenericUnlock);
}

// Each operation once with a source that fails from its k-th draw, for every
// k it draws: the vault is as it was, byte for byte.
TEST(DeviceEnrollmentDraws, AFailedDrawAtAnyStepLeavesTheVaultAsItWas) {
  // Plain function pointers are enough because the lambdas capture nothing; the vault, the device
  // and the random source all come in as arguments.
  struct Case {
    std::string_view name;
    Result<bool, CoreError> (*run)(UnlockedVaultV3&, const DeviceDescriptor&, RandomSource&);
  };
  const Case cases[] = {
      {"approve", [](UnlockedVaultV3& v, const DeviceDescriptor& d,
                     RandomSource& r) { return approve_enrollment(v, d, kEnrolledAt, kNoReopeningBound, r); }},
      {"revoke another device",
       [](UnlockedVaultV3& v, const DeviceDescriptor& d, RandomSource& r) {
         return revoke_device(v, d.device_id.view(), kEnrolledAt, kNoReopeningBound, r);
       }},
      {"revoke the own device",
       [](UnlockedVaultV3& v, const DeviceDescriptor&, RandomSource& r) {
         // Copied first, because a view into vault.device_identity would point into the identity
         // that the call replaces.
         const std::string own(v.device_identity.device_id.view());
         return revoke_device(v, own, kEnrolledAt, kNoReopeningBound, r);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    const DeviceDescriptor device = new_descriptor();
    // Each run gets a vault of its own, built with the system's random source, so the draws
    // counted below are those of the operation alone. For the revocations the device is approved
    // beforehand; for the approval it must still be unknown, or the call would return false.
    const auto prepared = [&] {
      UnlockedVaultV3 vault = created_vault();
      if (c.name != "approve") {
        EXPECT_TRUE(approve_enrollment(vault, device, kEnrolledAt, kNoReopeningBound, system_random_source()).ok());
      }
      return vault;
    };
    FailingRandom random;
    {
      UnlockedVaultV3 vault = prepared();
      ASSERT_TRUE(c.run(vault, device, random).value());
    }
    // The successful run gives the number of steps to break. If it were 3, the loop would run with
    // failures from draw 1, 2 and 3.
    const std::size_t draws = random.draws();
    // Without a single draw the loop below would test nothing.
    ASSERT_GE(draws, 1u);
    for (std::size_t k = 1; k <= draws; ++k) {
      SCOPED_TRACE(k);
      UnlockedVaultV3 vault = prepared();
      const std::string before = state_of(vault);
      // The count must restart here, since it still holds the draws of the previous run and k is
      // counted from the start of this one.
      random.reset_draws();
      random.fail_from(k);
      auto failed = c.run(vault, device, random);
      random.never_fail();
      ASSERT_FALSE(failed.ok());
      EXPECT_EQ(failed.error().kind, CoreErrorKind::RandomFailure);
      EXPECT_EQ(state_of(vault), before);
    }
  }
}

TEST(DeviceEnrollmentLimit, TheRegistryTakesItsTenThousandthGrantAndNoMore) {
  ASSERT_EQ(kMaxDeviceGrants, 10'000u);
  struct Case {
    std::string_view name;
    bool own_revocation;
  };
  for (const Case& c : {Case{"approve", false}, Case{"revoke the own device", true}}) {
    SCOPED_TRACE(std::string(c.name));
    const auto run = [&](UnlockedVaultV3& vault, RandomSource& random) {
      // A new device each time, so the second call asks for a further slot. Reusing the first one
      // would only find a grant that is already there.
      if (!c.own_revocation) return approve_enrollment(vault, new_descriptor(), kEnrolledAt, kNoReopeningBound, random);
      const std::string own(vault.device_identity.device_id.view());
      return revoke_device(vault, own, kEnrolledAt, kNoReopeningBound, random);
    };
    UnlockedVaultV3 vault = created_vault();
    // One slot is left. Revoking the own device needs it just as an approval does, because the
    // revoked grant stays and the successor's is added.
    fill_registry(vault, 9'999);
    auto last = run(vault, system_random_source());
    ASSERT_TRUE(last.ok()) << last.error().text.view();
    EXPECT_EQ(vault.file.header.devices.size(), 10'000u);
    EXPECT_TRUE(sorted_by_id(vault.file.header.devices));
    EXPECT_TRUE(check_vault_structure(vault.file).ok());
    EXPECT_TRUE(verify_manifest(vault.root_key, vault.file).ok());

    // Full: refused before any draw, the vault unchanged. (The own device of
    // a full registry is the successor, still active.)
    const std::string before = state_of(vault);
    FailingRandom random;
    // With every draw failing, an operation that drew first would report a random failure. The
    // text about the full registry and a count of 0 show that the limit is checked before that.
    random.fail_from(1);
    auto refused = run(vault, random);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text.view(), "device registry is full");
    EXPECT_EQ(random.draws(), 0u);
    EXPECT_EQ(state_of(vault), before);
  }
}

// A grant added to a file at the reopening bound would make a text no unlock
// could carry back: approval and the own device's revocation (whose successor
// is granted) refuse it and leave the vault as it was; at one byte more of
// room they pass. Revoking another device only shrinks the file.
TEST(DeviceEnrollmentBound, AGrantPastTheReopeningBoundIsRefused) {
  struct Case {
    std::string_view name;
    Result<bool, CoreError> (*run)(UnlockedVaultV3&, const DeviceDescriptor&, ReopeningBound bound);
  };
  const Case cases[] = {
      {"approve",
       [](UnlockedVaultV3& v, const DeviceDescriptor& d, ReopeningBound bound) {
         return approve_enrollment(v, d, kEnrolledAt, bound, system_random_source());
       }},
      {"revoke the own device",
       [](UnlockedVaultV3& v, const DeviceDescriptor&, ReopeningBound bound) {
         const std::string own(v.device_identity.device_id.view());
         return revoke_device(v, own, kEnrolledAt, bound, system_random_source());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    const DeviceDescriptor device = new_descriptor();
    // Grants and manifests of one shape have one length, so the size after
    // the change is known from a first run.
    std::size_t after = 0;
    {
      UnlockedVaultV3 vault = created_vault();
      ASSERT_TRUE(c.run(vault, device, kNoReopeningBound).value());
      // Taken from a separate vault so that the one tested below is still unchanged. Keys, nonces
      // and identifiers differ between the two, but not in length.
      after = embedded_vault_file_v3_size(vault.file);
    }
    UnlockedVaultV3 vault = created_vault();
    ASSERT_LT(embedded_vault_file_v3_size(vault.file), after);
    const std::string before = state_of(vault);
    // One byte short of the result is refused and exactly the result passes, so the bound itself
    // is still allowed.
    auto refused = c.run(vault, device, ReopeningBound{after - 1});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), CoreError::invalid_input("vault file too large to reopen"));
    EXPECT_EQ(state_of(vault), before);

    // The same vault is used again, which works only because the refusal left nothing behind.
    ASSERT_TRUE(c.run(vault, device, ReopeningBound{after}).value());
    EXPECT_EQ(embedded_vault_file_v3_size(vault.file), after);
    EXPECT_TRUE(verify_manifest(vault.root_key, reread(vault.file)).ok());
  }

  // Revoking another device fits wherever its approval did.
  UnlockedVaultV3 vault = created_vault();
  const DeviceDescriptor device = new_descriptor();
  ASSERT_TRUE(approve_enrollment(vault, device, kEnrolledAt, kNoReopeningBound, system_random_source()).value());
  // The bound is the file's size with the grant in it, so there is no room to grow. The revocation
  // time added is outweighed by the root key grant removed.
  ASSERT_TRUE(revoke_device(vault, device.device_id.view(), kEnrolledAt,
                            ReopeningBound{embedded_vault_file_v3_size(vault.file)}, system_random_source())
                  .value());
}

// The approved grant altered in the file: as stored the manifest no longer
// matches; with the manifest sealed again over the change, the grant itself
// refuses.
TEST(EnrollmentApproval, AnAlteredApprovedGrantIsRefused) {
  // The resealed field is the error expected once the manifest matches again. Changes that break
  // the form of a grant give CorruptVault; those that keep the form but spoil its content give
  // GenericUnlock.
  struct Case {
    std::string_view name;
    void (*alter)(DeviceGrantV3&);
    CoreErrorKind resealed;
  };
  const Case cases[] = {
      {"createdAt", [](DeviceGrantV3& g) { g.created_at = SecureString(std::string_view("2020-01-01T00:00:00Z")); },
       CoreErrorKind::GenericUnlock},
      {"kdf", [](DeviceGrantV3& g) { g.root_key_grant->kdf = SecureString(std::string_view("ecdh-p256")); },
       CoreErrorKind::CorruptVault},
      {"ephemeralPublicKey",
       [](DeviceGrantV3& g) {
         // A valid public key of another pair, so it parses, and the refusal comes from the key
         // agreement leading to another secret.
         g.root_key_grant->ephemeral_public_key =
             encode_public_key_text(crypto::p256_public_key(test::new_identity().encryption_secret).value());
       },
       CoreErrorKind::GenericUnlock},
      {"hkdfSalt", [](DeviceGrantV3& g) { flip_middle(g.root_key_grant->hkdf_salt); }, CoreErrorKind::GenericUnlock},
      {"cipher", [](DeviceGrantV3& g) { g.root_key_grant->cipher = SecureString(std::string_view("aes-128-gcm")); },
       CoreErrorKind::CorruptVault},
      {"nonce", [](DeviceGrantV3& g) { flip_middle(g.root_key_grant->nonce); }, CoreErrorKind::GenericUnlock},
      {"ciphertext", [](DeviceGrantV3& g) { flip_middle(g.root_key_grant->ciphertext); }, CoreErrorKind::GenericUnlock},
      {"revoked, root key kept",
       [](DeviceGrantV3& g) {
         // A revoked grant must not hold a root key. Without this rule a file could call a device
         // revoked and still let it in.
         g.status = SecureString(std::string_view("revoked"));
         g.revoked_at = SecureString(std::string_view("2026-03-04T05:06:08Z"));
       },
       CoreErrorKind::CorruptVault},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    UnlockedVaultV3 vault = created_vault();
    const DeviceDescriptor device = outside_descriptor();
    ASSERT_TRUE(approve_enrollment(vault, device, kEnrolledAt, kNoReopeningBound, system_random_source()).ok());
    VaultFileV3 file = reread(vault.file);
    // Only the approved device's grant is altered. The creator's is left alone, so each refusal
    // traces back to the one change.
    for (DeviceGrantV3& g : file.header.devices) {
      if (g.device_id.view() == device.device_id.view()) c.alter(g);
    }
    // Opening by password does not use the altered grant, yet it fails as well: a change to any
    // one grant makes the whole file invalid.
    auto as_stored = open_vault_v3(reread(file), as_bytes(kPassword), std::nullopt, std::nullopt, kEnrolledAt,
                                   system_random_source());
    ASSERT_FALSE(as_stored.ok());
    EXPECT_EQ(as_stored.error().kind, CoreErrorKind::CorruptVault);

    // Sealing needs the root key, which the test has from the session. It takes the manifest out
    // of the way so that the grant's own checks are reached.
    file.manifest = seal_manifest(vault.root_key, ManifestHeaderView::of(file.header), file.records, file.attachments,
                                  system_random_source())
                        .value();
    auto resealed = unlock_with_device(reread(file), outside_identity(), kEnrolledAt, system_random_source());
    ASSERT_FALSE(resealed.ok());
    EXPECT_EQ(resealed.error().kind, c.resealed);
  }
}

// Nothing of the grant's key agreement, nor of a revoked identity's scalars,
// is left in memory the operations gave back.
TEST(DeviceEnrollmentMemory, NoSharedSecretOrRevokedScalarIsLeftBehind) {
  UnlockedVaultV3 vault = created_vault();
  const DeviceIdentity outside = outside_identity();
  const DeviceDescriptor device = outside_descriptor();
  const auto approved = tolvane::testing::released_during([&] {
    ASSERT_TRUE(approve_enrollment(vault, device, kEnrolledAt, kNoReopeningBound, system_random_source()).ok());
  });
  const DeviceGrantV3* grant = find_device_grant_by_id(vault.file.header.devices, device.device_id.view());
  ASSERT_NE(grant, nullptr);
  // The operation does not hand out its shared secret, so the test works it out from the other
  // side: the ephemeral public key in the grant with the device's private key gives the same value
  // as the approver's ephemeral private key with the device's public key.
  const SecureBytes spki = base64url_decode(grant->root_key_grant->ephemeral_public_key.view()).value();
  const auto shared = crypto::p256_ecdh(outside.encryption_secret, crypto::parse_p256_public_key(spki).value());
  ASSERT_TRUE(shared.ok());
  EXPECT_FALSE(approved.holds(std::span<const std::uint8_t>(shared->data(), shared->size())));
  // Not finding the secret means something only if the record of released memory is complete.
  EXPECT_FALSE(approved.overflowed());

  // Copied before the revocation replaces the identity. The copies outlive the callback, so they
  // are not themselves among the memory released during it.
  const std::vector<std::uint8_t> encryption_scalar(vault.device_identity.encryption_secret.scalar().begin(),
                                                    vault.device_identity.encryption_secret.scalar().end());
  const std::vector<std::uint8_t> signing_scalar(vault.device_identity.signing_secret.scalar().begin(),
                                                 vault.device_identity.signing_secret.scalar().end());
  const std::string own(vault.device_identity.device_id.view());
  const auto revoked = tolvane::testing::released_during(
      [&] { ASSERT_TRUE(revoke_device(vault, own, kEnrolledAt, kNoReopeningBound, system_random_source()).ok()); });
  EXPECT_FALSE(revoked.holds(encryption_scalar));
  EXPECT_FALSE(revoked.holds(signing_scalar));
  EXPECT_FALSE(revoked.overflowed());
}

}  // namespace
}  // namespace tolvane::core
