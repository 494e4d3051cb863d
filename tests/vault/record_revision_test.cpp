/*
 * Drives a record payload through sealing (encrypt, then sign) and opening, and checks what ties
 * the two together. The fixture seals with the vault's root key, vault id and device, and opens
 * with the root key and the header, so a test can alter the revision or the header between the two
 * steps and see the result. Byte-level tests pin the canonical payload text and the keyed record
 * id that sealing and opening both depend on. Broken bindings and broken payload rules give a
 * corrupt-vault error, while a correctly sealed plaintext that does not parse gives a JSON error.
 */
#include "core/vault/record_revision.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/shared/strict_base64url.hpp"
#include "probe/released_memory.hpp"
#include "support/crypto/gcm.hpp"
#include "support/json/json_writer.hpp"
#include "vault/vault_fixture.hpp"

namespace tolvane::core {
namespace {

using test::payload;

// Googletest builds a new fixture object for each test, so a test may change the vault's header
// without affecting the next one.
class RecordRevisions : public ::testing::Test {
 protected:
  // The vault id is held twice: sealing reads vault.vault_id and opening reads
  // vault.header.vault_id. Changing only the header's copy therefore makes the two sides disagree.
  test::TestVault vault;

  // An empty record_id means the real one, computed from the payload's entity type and id. Passing
  // another id seals the payload under a record it does not belong to, with a genuine signature.
  RecordRevisionV3 seal(const RecordPayloadV3& p, std::optional<SecureString> parent = std::nullopt,
                        std::string_view record_id = {}) {
    SecureString id =
        record_id.empty()
            ? compute_record_id(vault.root_key, vault.vault_id.view(), p.entity_type.view(), p.entity_id.view()).value()
            : SecureString(record_id);
    // The timestamp is fixed, so two seals of one payload differ only through the random draws and
    // what follows from them.
    auto r = seal_record_revision(vault.root_key, vault.vault_id.view(), vault.device, id.view(), std::move(parent),
                                  "2024-02-02T00:00:00Z", p, system_random_source());
    EXPECT_TRUE(r.ok());
    return std::move(*r);
  }
  // The signer is found through the header's device list, so edits to vault.header.devices take
  // effect here and not in seal.
  Result<RecordPayloadV3, CoreError> open(const RecordRevisionV3& r) {
    return open_record_revision(vault.root_key, vault.header, r);
  }
};

TEST_F(RecordRevisions, SealThenOpen) {
  const RecordPayloadV3 item = payload("item", "i1", R"({"name":"mail","id":"i1","n":[1,2.5,-3]})");
  const RecordRevisionV3 r = seal(item);
  // Lengths follow from unpadded base64url, ceil(8n/6) characters for n bytes: the 32-byte HMAC
  // gives 43, a 16-byte revision id 22, a 12-byte GCM nonce 16 and a 64-byte signature 86.
  EXPECT_EQ(r.record_id.size(), 43u);
  EXPECT_EQ(r.revision_id.size(), 22u);
  EXPECT_EQ(r.nonce.size(), 16u);
  EXPECT_EQ(r.signature.size(), 86u);
  EXPECT_EQ(r.device_id, vault.device.device_id);
  EXPECT_FALSE(r.parent_revision_id.has_value());
  auto opened = open(r);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(*opened, item);
  // Sealing again gives new random members and the same record id.
  const RecordRevisionV3 again = seal(item);
  EXPECT_EQ(again.record_id, r.record_id);
  EXPECT_NE(again.revision_id, r.revision_id);
  EXPECT_NE(again.nonce, r.nonce);
  EXPECT_NE(again.ciphertext, r.ciphertext);
  EXPECT_NE(again.signature, r.signature);
}

TEST_F(RecordRevisions, PayloadBytesAreCanonical) {
  RecordPayloadV3 tombstone{3,
                            SecureString(std::string_view("item")),
                            SecureString(std::string_view("x\"1")),
                            true,
                            SecureString(std::string_view("2024-01-01T00:00:00Z")),
                            std::nullopt};
  // Keys come out sorted by name, the quote in the entity id is escaped, and the absent data
  // member is left out instead of written as null.
  EXPECT_EQ(
      encode_record_payload(tombstone).view(),
      R"({"deleted":true,"deletedAt":"2024-01-01T00:00:00Z","entityId":"x\"1","entityType":"item","schemaVersion":3})");
  const RecordPayloadV3 live = payload("folder", "f", R"({"z":{"b":0.0,"a":-0.0},"a":[{"y":1,"x":2}]})");
  // Sorting reaches objects nested in arrays, so {"y":1,"x":2} becomes {"x":2,"y":1}, while -0.0
  // keeps its sign and fraction. A live payload carries neither deleted nor deletedAt.
  EXPECT_EQ(
      encode_record_payload(live).view(),
      R"({"data":{"a":[{"x":2,"y":1}],"z":{"a":-0.0,"b":0.0}},"entityId":"f","entityType":"folder","schemaVersion":3})");
  // The same bytes as the generic path: value, canonical copy, compact writer.
  EXPECT_EQ(encode_record_payload(live).view(),
            to_json_text(canonical_json_value(record_payload_to_value(live))).view());
}

TEST_F(RecordRevisions, RecordIdsSeparateTypesVaultsAndKeys) {
  // The entity id stays "x" throughout, so each comparison below varies exactly one of vault id,
  // root key and type.
  const auto id = [&](std::string_view vault_id, const RootKey& key, std::string_view type) {
    return compute_record_id(key, vault_id, type, "x").value();
  };
  const SecureString item = id(vault.vault_id.view(), vault.root_key, "item");
  EXPECT_NE(item, id(vault.vault_id.view(), vault.root_key, "folder"));
  EXPECT_NE(item, id("AAECAwQFBgcICQoLDA0OEA", vault.root_key, "item"));
  RootKey other = vault.root_key.clone();
  // One flipped bit in a clone is enough for a different key, and the vault's own key stays intact
  // for the HMAC check below.
  other[0] ^= 1;
  EXPECT_NE(item, id(vault.vault_id.view(), other, "item"));
  // The keyed identifier is an HMAC of the record-id transcript.
  auto key = derive_subkey(vault.vault_id.view(), vault.root_key, as_bytes(labels::kRecordIdKeyInfo));
  // The transcript holds only type and entity id. The vault id and root key enter through the
  // derived HMAC key, which is why changing either one changes the record id.
  const auto mac = crypto::hmac_sha256(*key, encode_transcript(labels::kRecordId, {as_bytes("item"), as_bytes("x")}));
  EXPECT_EQ(item.view(), base64url_encode(mac));
}

TEST_F(RecordRevisions, NullAndEmptyParentBindTheSameBytes) {
  RecordRevisionV3 r = seal(payload("item", "i", "{}"));
  const auto aad_null = record_revision_aad(vault.vault_id.view(), r);
  const auto message_null = build_record_signing_message(vault.vault_id.view(), r).value();
  // Sealed with no parent, then given an empty one: the associated data and signed message stay
  // byte for byte the same, so the old tag and signature still verify.
  r.parent_revision_id = SecureString();
  EXPECT_EQ(record_revision_aad(vault.vault_id.view(), r), aad_null);
  EXPECT_EQ(build_record_signing_message(vault.vault_id.view(), r).value(), message_null);
  EXPECT_TRUE(open(r).ok());
}

TEST_F(RecordRevisions, PayloadRulesOnOpening) {
  auto tombstone = [](bool with_deleted_at) {
    return RecordPayloadV3{
        3,
        SecureString(std::string_view("item")),
        SecureString(std::string_view("i")),
        true,
        with_deleted_at ? std::optional(SecureString(std::string_view("2024-01-01T00:00:00Z"))) : std::nullopt,
        std::nullopt};
  };
  RecordPayloadV3 no_data = payload("item", "i", "{}");
  no_data.data.reset();
  RecordPayloadV3 version2 = payload("item", "i", "{}");
  version2.schema_version = 2;
  struct Case {
    RecordPayloadV3 p;
    bool opens;
    const char* why;
  };
  // Sealing accepts each of these payloads, as the check inside seal requires, so the rules are
  // enforced on opening. The last row shows that data need not be a JSON object.
  Case cases[] = {
      {tombstone(true), true, "tombstone"},
      {tombstone(false), false, "deleted without deletedAt"},
      {std::move(no_data), false, "live without data"},
      {payload("Item", "i", "{}"), false, "Item"},
      {payload("tag", "i", "{}"), false, "tag"},
      {std::move(version2), false, "schema 2"},
      {payload("item", "", "{}"), false, "empty entityId"},
      {payload("settings", "doc", "[]"), true, "settings of any JSON"},
  };
  for (const Case& c : cases) {
    auto opened = open(seal(c.p));
    EXPECT_EQ(opened.ok(), c.opens) << c.why;
    if (!opened.ok()) {
      // These plaintexts decrypt and are well-formed JSON, so breaking a payload rule counts as
      // corruption and not as a JSON error.
      EXPECT_EQ(opened.error(), CoreError::corrupt_vault()) << c.why;
    }
  }
}

TEST_F(RecordRevisions, RevokedSignerStillOpensUnknownSignerDoesNot) {
  const RecordRevisionV3 r = seal(payload("item", "i", "{}"));
  // Only the header changes, not the revision. Revisions signed by a device must stay readable
  // after it is revoked.
  vault.header.devices[0].status = SecureString(std::string_view("revoked"));
  vault.header.devices[0].revoked_at = SecureString(std::string_view("2024-03-01T00:00:00Z"));
  EXPECT_TRUE(open(r).ok());
  // With its only matching entry renamed, the revision's device id no longer leads to a signing
  // key.
  vault.header.devices[0].device_id = SecureString(std::string_view("AAAAAAAAAAAAAAAAAAAAAA"));
  EXPECT_EQ(open(r).error(), CoreError::corrupt_vault());
}

// One changed field of a revision, and the error it must give.
TEST_F(RecordRevisions, TamperTable) {
  const RecordRevisionV3 original = seal(payload("item", "i", R"({"secret":"s"})"));
  // A second valid record of the same vault and type supplies well-formed values to swap in, so
  // those cases fail on binding and not on format.
  const RecordRevisionV3 other = seal(payload("item", "j", R"({"secret":"t"})"));
  const std::string der_signature = [&] {
    auto rs = decode_base64url_strict(original.signature.view()).value();
    // A DER encoding of some r and s: 72 bytes, refused for its length alone.
    std::vector<std::uint8_t> der = {0x30, 0x46, 0x02, 0x21, 0x00};
    // The raw signature is r then s, 32 bytes each. Each integer gets a leading zero and so takes
    // 2 + 33 = 35 bytes; two make 70, the 0x46 in the header, and the two outer bytes bring it to
    // 72.
    der.insert(der.end(), rs.begin(), rs.begin() + 32);
    der.insert(der.end(), {0x02, 0x21, 0x00});
    der.insert(der.end(), rs.begin() + 32, rs.end());
    return base64url_encode(der);
  }();
  struct Case {
    const char* field;
    std::function<void(RecordRevisionV3&)> change;
    CoreError expected;
  };
  const Case cases[] = {
      {"recordId swapped", [&](auto& r) { r.record_id = other.record_id.clone(); }, CoreError::corrupt_vault()},
      {"revisionId", [](auto& r) { r.revision_id = SecureString(std::string_view("AAAAAAAAAAAAAAAAAAAAAA")); },
       CoreError::corrupt_vault()},
      {"deviceId", [](auto& r) { r.device_id = SecureString(std::string_view("AAAAAAAAAAAAAAAAAAAAAA")); },
       CoreError::corrupt_vault()},
      {"parentRevisionId", [](auto& r) { r.parent_revision_id = SecureString(std::string_view("AA")); },
       CoreError::corrupt_vault()},
      {"timestamp", [](auto& r) { r.timestamp = SecureString(std::string_view("2024-02-02T00:00:01Z")); },
       CoreError::corrupt_vault()},
      {"nonce", [&](auto& r) { r.nonce = other.nonce.clone(); }, CoreError::corrupt_vault()},
      {"nonce not base64url", [](auto& r) { r.nonce = SecureString(std::string_view("AAAAAAAAAAAAAAA=")); },
       CoreError::corrupt_vault()},
      {"ciphertext", [&](auto& r) { r.ciphertext = other.ciphertext.clone(); }, CoreError::corrupt_vault()},
      {"signature", [&](auto& r) { r.signature = other.signature.clone(); }, CoreError::corrupt_vault()},
      {"signature as DER", [&](auto& r) { r.signature = SecureString(std::string_view(der_signature)); },
       CoreError::corrupt_vault()},
  };
  // The untouched revision must open first, otherwise the failures below would prove nothing about
  // the changed field.
  ASSERT_TRUE(open(original).ok());
  for (const Case& c : cases) {
    RecordRevisionV3 r = test::clone_revision(original);
    c.change(r);
    auto opened = open(r);
    ASSERT_FALSE(opened.ok()) << c.field;
    EXPECT_EQ(opened.error(), c.expected) << c.field;
  }
  // The vault id is bound too (associated data, signed message, record key).
  vault.header.vault_id = SecureString(std::string_view("AAECAwQFBgcICQoLDA0OEA"));
  EXPECT_EQ(open(original).error(), CoreError::corrupt_vault());
  // Put back so that the next failure comes from the moved record id alone.
  vault.header.vault_id = vault.vault_id.clone();
  // Another record's id with this record's contents re-signed by the device:
  // the signature holds, but the record key and the identifier check do not.
  RecordRevisionV3 moved = seal(payload("item", "i", R"({"secret":"s"})"), std::nullopt, other.record_id.view());
  // The payload names entity "i", while the revision carries the record id computed for "j".
  EXPECT_EQ(open(moved).error(), CoreError::corrupt_vault());
}

TEST_F(RecordRevisions, UnreadablePlaintextIsJson) {
  // A payload whose data is a JSON text the reader refuses cannot be sealed
  // through a RecordPayloadV3, so the record is sealed by hand.
  RecordRevisionV3 r = seal(payload("item", "i", "{}"));
  // The encryption key depends on the record id as well as the vault id and root key, so it has to
  // be derived from this revision's own id.
  auto key = derive_subkey(vault.vault_id.view(), vault.root_key, labels::kRecordKeyInfo, r.record_id.view());
  const auto nonce = decode_base64url_strict(r.nonce.view()).value();
  const auto aad = record_revision_aad(vault.vault_id.view(), r);
  const auto sealed = crypto::aes256_gcm_seal(*key, nonce, aad, as_bytes("{\"schemaVersion\":")).value();
  r.ciphertext = base64url_encode_secret(sealed);
  const auto message = build_record_signing_message(vault.vault_id.view(), r).value();
  // Signed again after the ciphertext is replaced, since the message is built from the revision as
  // it now stands. Opening then gets past signature and decryption and fails only at the truncated
  // JSON.
  r.signature = base64url_encode_secret(vault.device.signing_key.sign(message).value());
  EXPECT_EQ(open(r).error(), CoreError::json());
}

TEST_F(RecordRevisions, NoPayloadTextInReleasedMemory) {
  constexpr std::string_view kSecret = "record-probe-secret-0123456789abcdefghijklmnop";
  const RecordPayloadV3 p = payload("item", "i", R"({"password":"record-probe-secret-0123456789abcdefghijklmnop"})");
  // The payload is built outside the lambda, so its own release is not captured. The revision and
  // the opened payload are destroyed inside it, which puts their buffers among those searched.
  const auto released = tolvane::testing::released_during([&] {
    const RecordRevisionV3 r = seal(p);
    auto opened = open(r);
    ASSERT_TRUE(opened.ok());
  });
  EXPECT_FALSE(released.holds(kSecret));
}

}  // namespace
}  // namespace tolvane::core
