// The vault file against an outside implementation: tests/vault/
// outside_decryptor.py (Debian's python3-cryptography and python3-argon2)
// opens a file written here, checks every key, signature, record and the
// manifest, then seals a record and a manifest of its own that the library
// must open.
#include "vault/outside_decryptor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <variant>

#include "core/vault/attachments.hpp"
#include "core/vault/credential_wrap.hpp"
#include "core/vault/credential_wrap_internal.hpp"
#include "core/vault/manifest.hpp"
#include "core/vault/record_revision.hpp"
#include "core/vault/vault_create.hpp"
#include "core/vault/vault_open.hpp"
#include "core/vault/vault_structure.hpp"
#include "core/vault_file/vault_file.hpp"
#include "support/json/json_writer.hpp"
#include "vault/vault_fixture.hpp"

namespace tolvane::core {
namespace {

using test::kMiB;

TEST(OutsideDecryptor, AgreesBothWays) {
  test::TestVault vault;
  // Ends in the UTF-8 bytes of an accented letter, so both sides have to feed the same bytes, not
  // the same characters in some other encoding, into the key derivation. The key file likewise
  // holds a byte, 250, that is not ASCII.
  const std::string password = "correct horse \xC3\xA9";
  const std::vector<std::uint8_t> keyfile = {0, 1, 2, 3, 250};
  VaultFileV3 file;
  file.header = vault.new_header();
  file.header.devices.push_back(test::grant_for(test::new_identity(), "revoked"));
  file.header.devices.back().revoked_at = SecureString(std::string_view("2024-03-03T00:00:00Z"));
  // This form takes its KDF parameters from the caller. The wrap ties the root key to the password
  // and key file, and the script gets just those two, not the root key.
  file.header.credential_wrap =
      detail::build_credential_wrap_with({1, 64, 2, 19}, vault.root_key, vault.vault_id.view(), as_bytes(password),
                                         keyfile, system_random_source())
          .value();

  // One payload of each entity type used here, and then an item without a value, built directly
  // because it has a flag and a time in its place. The accent in the item's name is a JSON escape,
  // since a raw string leaves the backslash alone, so both sides must also agree on how such text
  // is encoded.
  const RecordPayloadV3 payloads[] = {
      test::payload("metadata", "doc", R"({"id":"doc","itemOrder":["i1"],"folderOrder":["f1"]})"),
      test::payload("settings", "doc", R"({"recovery":{"trashRetentionDays":30}})"),
      test::payload("item", "i1", R"({"id":"i1","name":"Mail \u00e9","urls":[{"id":"u","url":"https://x/"}]})"),
      test::payload("folder", "f1", R"({"id":"f1","name":"F"})"),
      RecordPayloadV3{3, SecureString(std::string_view("item")), SecureString(std::string_view("gone")), true,
                      SecureString(std::string_view("2024-02-02T00:00:00Z")), std::nullopt},
  };
  // Grows into a JSON object that maps each record id to the payload expected under it.
  SecureString expected = SecureString(std::string_view("{"));
  for (const RecordPayloadV3& p : payloads) {
    const SecureString rid =
        compute_record_id(vault.root_key, vault.vault_id.view(), p.entity_type.view(), p.entity_id.view()).value();
    file.records.push_back(seal_record_revision(vault.root_key, vault.vault_id.view(), vault.device, rid.view(),
                                                SecureString(std::string_view("AAAAAAAAAAAAAAAAAAAAAA")),
                                                "2024-02-02T00:00:00Z", p, system_random_source())
                               .value());
    // A size above 1 means that something already follows the opening brace, so a comma is due.
    if (expected.size() > 1) expected.push_back(',');
    append_json_string(expected, rid.view());
    expected.push_back(':');
    // The payload goes in as a JSON string and not as a nested object, which hands over its exact
    // encoded text.
    append_json_string(expected, encode_record_payload(p).view());
  }
  expected.push_back('}');
  AttachmentV3 attachment;
  attachment.attachment_id = SecureString(std::string_view("att"));
  // records[2] is the item "i1", the third payload above, so this has to follow the loop.
  attachment.owner_record_id = file.records[2].record_id.clone();
  attachment.chunk_size = 1048576;
  attachment.plaintext_size = 3;
  attachment.chunks.push_back({0, SecureString(std::string_view("AAAAAAAAAAAAAAAA")),
                               SecureString(std::string_view("AQIDBAUGBwgJCgsMDQ4PEBES"))});
  file.attachments.push_back(std::move(attachment));
  // Sealed last, once the header, records and attachments are final; a later change to a record or
  // attachment would make the manifest wrong.
  file.manifest = seal_manifest(vault.root_key, ManifestHeaderView::of(file.header), file.records, file.attachments,
                                system_random_source())
                      .value();

  // The input object is assembled as text. The vault writer appends to what is already there, so
  // the file's text lands right after its key.
  SecureString input = SecureString(std::string_view("{\"vault\":"));
  write_vault_file_v3_json(file, input);
  input.append(",\"password\":");
  append_json_string(input, password);
  input.append(",\"keyfile\":");
  append_json_string(input, base64url_encode(keyfile));
  input.append(",\"payloads\":");
  input.append(expected.view());
  input.push_back('}');

  const tolvane::test::OutsideDecryptorRun run = tolvane::test::run_outside_decryptor(input.view());
  // On failure the message shows the script's own complaint, or its traceback.
  ASSERT_EQ(run.answer, "ok");

  // What the outside tool sealed opens here.
  auto parsed = parse_vault_file(run.vault);
  ASSERT_TRUE(parsed.ok());
  // Checked before std::get, which would throw if the text had been read as another format.
  ASSERT_TRUE(std::holds_alternative<VaultFileV3>(*parsed));
  const VaultFileV3& theirs = std::get<VaultFileV3>(*parsed);
  // The root key is recovered from the returned header with the same credentials, not taken from
  // the vault in memory. This shows that the wrap survived the trip through the script.
  auto root = unwrap_root_key(theirs.header, as_bytes(password), keyfile);
  ASSERT_TRUE(root.ok());
  ASSERT_TRUE(verify_manifest(*root, theirs).ok());
  auto record = parse_json_value(run.record);
  ASSERT_TRUE(record.ok());
  // One opener serves the whole file, both the records sealed here and the one sealed outside.
  RecordOpener opener(*root, theirs.header);
  // Without this flag the test would pass even if the script's record were absent, because the
  // comparison in the loop would never run.
  bool found = false;
  for (const RecordRevisionV3& r : theirs.records) {
    auto opened = opener.open(r);
    ASSERT_TRUE(opened.ok()) << r.record_id.view();
    if (r.record_id.view() == record->find("recordId")->as_string()->view()) {
      found = true;
      // Compares encoded text, so the payload must come back with the same members in the same
      // spelling.
      EXPECT_EQ(encode_record_payload(*opened).view(), record->find("payload")->as_string()->view());
    }
  }
  EXPECT_TRUE(found);
}

// Attachments of every chunk layout, added here, decrypt outside byte for
// byte; the attachment the outside tool seals opens here.
TEST(OutsideDecryptor, AttachmentsAgreeBothWays) {
  const std::string password = "pw";
  const std::string items =
      R"([{"id":"i1","name":"n","createdAt":"2024-01-01T00:00:00Z","updatedAt":"2024-01-02T00:00:00Z"}])";
  // Inserts the attachments member two characters before the end, in front of the item's closing
  // brace and the array's bracket. An empty argument leaves the item without that member, which
  // serves for the first version of the document.
  auto document_with = [&](std::string_view attachments) {
    std::string item = items;
    if (!attachments.empty()) item.insert(item.size() - 2, R"(,"attachments":)" + std::string(attachments));
    return parse_vault_plaintext(R"({"version":1,"id":"d","createdAt":"2024-01-01T00:00:00Z",)"
                                 R"("updatedAt":"2024-01-02T00:00:00Z","items":)" +
                                 item + R"(,"folders":[],"settings":{}})")
        .value();
  };
  // The vault is created without attachments, written as text and opened again, so that the
  // attachments are added to an opened vault as they would be in use.
  const SecureString created = test::file_text(
      detail::create_vault_v3_with({3, 65'536, 1, 19}, document_with(""), as_bytes(password), std::nullopt,
                                   std::nullopt, kNoReopeningBound, system_random_source())
          .value()
          .file);
  OpenedVault v = open_vault_v3(std::get<VaultFileV3>(inspect_vault(created.view()).value()), as_bytes(password),
                                std::nullopt, std::nullopt, "2025-01-01T00:00:00+00:00", system_random_source())
                      .value();

  // With chunks of one MiB these are no bytes at all, exactly one full chunk, a second chunk
  // holding a single byte, and 25 full chunks.
  const std::vector<std::pair<std::string, std::size_t>> sizes = {
      {"empty", 0}, {"one-mib", kMiB}, {"one-mib-and-a-byte", kMiB + 1}, {"largest", 25 * kMiB}};
  std::vector<SecureBytes> bytes;
  std::vector<AttachmentRequest> requests;
  std::string references = "[";
  for (const auto& [id, size] : sizes) {
    SecureBytes b(size);
    // The first term repeats every 256 bytes, so by itself it would make full chunks identical.
    // The shift adds 1 for each 65536 bytes: the first chunk starts with 0 and the second with 16,
    // so neighbouring chunks that changed places would be noticed.
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>((i * 7 + (i >> 16)) & 0xFF);
    bytes.push_back(std::move(b));
    references += (references.size() > 1 ? "," : "") + std::string(R"({"id":")") + id +
                  R"(","name":"f","mimeType":"","createdAt":"2025-01-01T00:00:00.000Z","size":)" +
                  std::to_string(size) + "}";
  }
  references += "]";
  // Runs after `bytes` has stopped growing, since a push_back that reallocates would invalidate
  // references to its elements.
  for (std::size_t i = 0; i < sizes.size(); ++i) requests.push_back({"i1", sizes[i].first, bytes[i]});
  // The document and the requests describe the same attachments: ids and sizes here, the contents
  // there.
  const TolvaneVaultPlaintext next = document_with(references);
  ASSERT_TRUE(add_attachments(v.vault, next, v.changes, requests, kNoReopeningBound, system_random_source()).ok());

  SecureString input = SecureString(std::string_view("{\"vault\":"));
  write_vault_file_v3_json(v.vault.file, input);
  // The raw string ends by opening the attachments object, and the two braces appended after the
  // loop close it and the whole input. The key file is null because the vault was created without
  // one.
  input.append(R"(,"password":"pw","keyfile":null,"attachments":{)");
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    if (i > 0) input.push_back(',');
    append_json_string(input, sizes[i].first);
    input.push_back(':');
    append_json_string(input, base64_encode_secret(bytes[i]).view());
  }
  input.append("}}");
  const tolvane::test::OutsideDecryptorRun run = tolvane::test::run_outside_decryptor(input.view());
  ASSERT_EQ(run.answer, "ok");

  const VaultFileV3 theirs = std::get<VaultFileV3>(parse_vault_file(run.vault).value());
  // Verified with the root key held here, so the script must have sealed its manifest under the
  // same key.
  ASSERT_TRUE(verify_manifest(v.vault.root_key, theirs).ok());
  const JsonValue record = parse_json_value(run.record).value();
  const std::string_view id = record.find("attachmentId")->as_string()->view();
  // The script chose the id of its attachment, so it is read from the script's record and looked
  // up among all those in the file.
  const auto sealed = std::find_if(theirs.attachments.begin(), theirs.attachments.end(),
                                   [&](const AttachmentV3& a) { return a.attachment_id.view() == id; });
  // Stops the test before the iterator is dereferenced, which would be undefined at the end.
  ASSERT_NE(sealed, theirs.attachments.end());
  // Two chunks, so opening it also checks that the pieces are joined in the right order.
  EXPECT_EQ(sealed->chunks.size(), 2u);
  auto opened = open_attachment(v.vault.root_key, v.vault.vault_id.view(), theirs.records, *sealed);
  ASSERT_TRUE(opened.ok());
  // The script reports the bytes it sealed in standard base64, the encoding used for the contents
  // sent to it.
  EXPECT_TRUE(*opened == base64_decode(record.find("attachmentBytes")->as_string()->view()).value());
}

}  // namespace
}  // namespace tolvane::core
