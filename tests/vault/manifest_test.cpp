/*
 * Builds a small format-3 file, seals a manifest over it and checks which later changes
 * verification notices. The fixture's SetUp fills the file with records and attachments and seals
 * last; the tests then alter the file and call verify, which checks it against the manifest it
 * carries. Two tests go further: one looks at the plaintext before it is sealed, another seals
 * texts of its own to see how they are compared. The timestamp test at the end stands apart from
 * the fixture.
 */
#include "core/vault/manifest.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "core/vault/record_revision.hpp"
#include "support/crypto/gcm.hpp"
#include "support/json/json_writer.hpp"
#include "vault/vault_fixture.hpp"

namespace tolvane::core {
namespace {

// An attachment with two fixed chunks. Their ciphertexts are plain byte runs, 01 to 12 in hex and
// the same backwards, and not the result of encryption: these tests digest them but never open
// them.
AttachmentV3 attachment(std::string_view id, std::string_view owner) {
  AttachmentV3 a;
  a.attachment_id = SecureString(id);
  a.owner_record_id = SecureString(owner);
  a.chunk_size = 1048576;
  a.plaintext_size = 5;
  a.chunks.push_back({0, SecureString(std::string_view("AAAAAAAAAAAAAAAA")),
                      SecureString(std::string_view("AQIDBAUGBwgJCgsMDQ4PEBES"))});
  a.chunks.push_back({1, SecureString(std::string_view("AAAAAAAAAAAAAAAB")),
                      SecureString(std::string_view("EhEQDw4NDAsKCQgHBgUEAwIB"))});
  return a;
}

// Holds a file whose manifest is valid when a test begins. A test that changes the file has to
// seal again before it can expect success, unless the change is to something the manifest does not
// cover.
class Manifests : public ::testing::Test {
 protected:
  test::TestVault vault;
  VaultFileV3 file;
  // A properly sealed revision of the same item as records[1], kept out of the file so that a test
  // can put it back in place of the newer one.
  RecordRevisionV3 older_item;

  // The record id is computed from the root key, the vault id and the entity's type and id,
  // without randomness. Both revisions of item "i" therefore carry the same record id.
  RecordRevisionV3 seal(const RecordPayloadV3& p) {
    const SecureString id =
        compute_record_id(vault.root_key, vault.vault_id.view(), p.entity_type.view(), p.entity_id.view()).value();
    return seal_record_revision(vault.root_key, vault.vault_id.view(), vault.device, id.view(), std::nullopt,
                                "2024-02-02T00:00:00Z", p, system_random_source())
        .value();
  }

  void SetUp() override {
    // Clears the previous contents, because one test calls SetUp repeatedly and the lines below
    // append.
    file = VaultFileV3{};
    file.header = vault.new_header();
    // Gives the tests a devices[1] to alter and to swap with devices[0].
    file.header.devices.push_back(test::grant_for(test::new_identity(), "active"));
    older_item = seal(test::payload("item", "i", R"({"v":1})"));
    file.records.push_back(seal(test::payload("metadata", "doc", "{}")));
    file.records.push_back(seal(test::payload("item", "i", R"({"v":2})")));
    file.records.push_back(seal(test::payload("folder", "f", "{}")));
    // Stored out of id order on purpose, "b-att" before "a-att", to show that the plaintext is
    // sorted. Both belong to the item, records[1], so the records must be in place first.
    file.attachments.push_back(attachment("b-att", file.records[1].record_id.view()));
    file.attachments.push_back(attachment("a-att", file.records[1].record_id.view()));
    reseal();
  }
  // Seals over the file as it is now, so it has to come after the changes it should cover.
  void reseal() {
    file.manifest = seal_manifest(vault.root_key, ManifestHeaderView::of(file.header), file.records, file.attachments,
                                  system_random_source())
                        .value();
  }
  Status<CoreError> verify() { return verify_manifest(vault.root_key, file); }
};

TEST_F(Manifests, PlaintextShape) {
  auto plaintext = build_manifest_plaintext(ManifestHeaderView::of(file.header), file.records, file.attachments);
  ASSERT_TRUE(plaintext.ok());
  EXPECT_EQ(plaintext->schema_version, 3);
  ASSERT_EQ(plaintext->records.size(), 3u);
  // Records keep the file's order, unlike the attachments, which are sorted by id.
  EXPECT_EQ(plaintext->records[1].revision_id, file.records[1].revision_id);
  ASSERT_EQ(plaintext->attachments.size(), 2u);
  EXPECT_EQ(plaintext->attachments[0].attachment_id.view(), "a-att");  // sorted
  // There is one digest for each chunk. A SHA-256 digest has 256 bits, which at six bits a
  // character takes 43 characters of unpadded base64url.
  ASSERT_EQ(plaintext->attachments[0].chunk_digests.size(), 2u);
  // SHA-256 of the decoded chunk bytes 01..12.
  EXPECT_EQ(plaintext->attachments[0].chunk_digests[0].size(), 43u);
  EXPECT_TRUE(verify().ok());
}

TEST_F(Manifests, WhatIsBoundAndWhatIsNot) {
  struct Case {
    const char* change;
    std::function<void(VaultFileV3&)> apply;
    bool still_valid;
  };
  // The rows marked true may change without a new seal: the header's createdAt, the credential
  // wrap, and the order of grants and of attachments. Record order is bound, though. The older
  // revision is genuine in itself, and it is the manifest that gives it away. That row captures
  // the fixture because it needs older_item.
  const Case cases[] = {
      {"records reordered", [](VaultFileV3& f) { std::swap(f.records[0], f.records[1]); }, false},
      {"older valid revision", [&](VaultFileV3& f) { f.records[1] = test::clone_revision(older_item); }, false},
      {"record dropped", [](VaultFileV3& f) { f.records.pop_back(); }, false},
      {"grant status", [](VaultFileV3& f) { f.header.devices[1].status = SecureString(std::string_view("revoked")); },
       false},
      {"grant revokedAt",
       [](VaultFileV3& f) { f.header.devices[1].revoked_at = SecureString(std::string_view("2024-05-05T00:00:00Z")); },
       false},
      {"grant rootKeyGrant added", [](VaultFileV3& f) { f.header.devices[1].root_key_grant = DeviceRootGrantV3{}; },
       false},
      {"updatedAt",
       [](VaultFileV3& f) { f.header.updated_at = SecureString(std::string_view("2024-01-03T00:00:00Z")); }, false},
      {"chunk digest",
       [](VaultFileV3& f) { f.attachments[0].chunks[1].ciphertext = SecureString(std::string_view("AAAA")); }, false},
      {"attachment size", [](VaultFileV3& f) { f.attachments[0].plaintext_size = 6; }, false},
      {"vaultId", [](VaultFileV3& f) { f.header.vault_id = SecureString(std::string_view("AAECAwQFBgcICQoLDA0OEA")); },
       false},
      {"schemaVersion", [](VaultFileV3& f) { f.header.schema_version = 4; }, false},
      {"cipherSuite", [](VaultFileV3& f) { f.header.cipher_suite = SecureString(std::string_view("X")); }, false},
      {"nonce", [](VaultFileV3& f) { f.manifest.nonce = SecureString(std::string_view("AAAAAAAAAAAAAAAA")); }, false},
      {"header createdAt",
       [](VaultFileV3& f) { f.header.created_at = SecureString(std::string_view("1999-01-01T00:00:00Z")); }, true},
      {"grant order", [](VaultFileV3& f) { std::swap(f.header.devices[0], f.header.devices[1]); }, true},
      {"attachment order", [](VaultFileV3& f) { std::swap(f.attachments[0], f.attachments[1]); }, true},
      {"credential wrap", [](VaultFileV3& f) { f.header.credential_wrap.kdf_params.time_cost = 9; }, true},
  };
  for (const Case& c : cases) {
    // Starts from a freshly sealed file, since the previous row's change is still in place and
    // would make this row fail for the wrong reason.
    SetUp();
    c.apply(file);
    auto verified = verify();
    EXPECT_EQ(verified.ok(), c.still_valid) << c.change;
    if (!verified.ok()) {
      EXPECT_EQ(verified.error(), CoreError::corrupt_vault()) << c.change;
    }
  }
}

// A manifest sealed by hand over the given plaintext, under the file's key and
// associated data.
ManifestV3 seal_plaintext(const test::TestVault& vault, const VaultFileV3& file, std::string_view plaintext) {
  const std::array<std::uint8_t, 12> nonce{9, 9, 9};
  // The nonce's text is set before sealing because the associated data is built from it; the
  // ciphertext stays empty until the end.
  ManifestV3 m{base64url_encode_secret(nonce), {}};
  auto key = derive_subkey(file.header.vault_id.view(), vault.root_key, as_bytes(labels::kManifestKeyInfo)).value();
  const auto sealed =
      crypto::aes256_gcm_seal(key, nonce, manifest_aad(ManifestHeaderView::of(file.header), m.nonce.view()),
                              as_bytes(plaintext))
          .value();
  m.ciphertext = base64url_encode_secret(sealed);
  return m;
}

TEST_F(Manifests, ComparedByKindAndMembers) {
  // Done before the plaintext is built, so that the text and the file agree on having no
  // attachments.
  file.attachments.clear();
  auto plaintext = build_manifest_plaintext(ManifestHeaderView::of(file.header), file.records, file.attachments);
  const std::string exact(to_json_text(manifest_plaintext_to_value(*plaintext)).view());
  file.manifest = seal_plaintext(vault, file, exact);
  // The baseline: a manifest sealed by this helper verifies, so the failures below come from the
  // altered text and not from the way it was sealed.
  EXPECT_TRUE(verify().ok());
  std::string as_float = exact;
  // The 17 characters replaced are "schemaVersion" with its quotes, the colon and the 3. The
  // number keeps its value but is no longer an integer in the text, and that is enough for a
  // refusal.
  as_float.replace(as_float.find("\"schemaVersion\":3"), 17, "\"schemaVersion\":3.0");
  file.manifest = seal_plaintext(vault, file, as_float);
  EXPECT_EQ(verify().error(), CoreError::corrupt_vault());
  std::string extra = exact;
  // Position 1 is just after the opening brace, so the text remains valid JSON with one member too
  // many.
  extra.insert(1, "\"extra\":1,");
  file.manifest = seal_plaintext(vault, file, extra);
  EXPECT_EQ(verify().error(), CoreError::corrupt_vault());
  // Trailing whitespace is accepted, so the comparison is of parsed values and not of bytes.
  file.manifest = seal_plaintext(vault, file, exact + " \n");
  EXPECT_TRUE(verify().ok());
  // Without its closing brace the text still decrypts but does not parse, which gives the JSON
  // error and not CorruptVault.
  file.manifest = seal_plaintext(vault, file, exact.substr(0, exact.size() - 1));
  EXPECT_EQ(verify().error(), CoreError::json());
}

// Byte order is time order as long as both timestamps are written in the same format.
TEST(LaterTimestamp, BytewiseWithTheFirstOnATie) {
  EXPECT_EQ(later_timestamp("2024-01-02", "2024-01-03").view(), "2024-01-03");
  EXPECT_EQ(later_timestamp("2024-01-03", "2024-01-02").view(), "2024-01-03");
  EXPECT_EQ(later_timestamp("same", "same").view(), "same");
}

}  // namespace
}  // namespace tolvane::core
