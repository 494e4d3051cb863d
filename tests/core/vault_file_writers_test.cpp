// Exact bytes of the vault-file writers, and write -> read -> write.

#include <gtest/gtest.h>

#include <span>
#include <string>

#include "core/vault_file/file_v3.hpp"
#include "core/vault_file/header_v3.hpp"
#include "core/vault_file/legacy_file.hpp"
#include "core/vault_file/vault_file.hpp"
#include "support/json/json_writer.hpp"
#include "vault_file_test_support.hpp"

namespace tolvane::core {
namespace {

using testing::kTrickyJson;
using testing::kTrickyText;
using testing::plain;
using testing::tree_of;

// Keeps the sample records below short enough to compare with their JSON by eye.
SecureString s(std::string_view text) { return SecureString(text); }

// The values are matched to fields by position, in the order kRootJson writes them. All six are
// texts, so two swapped values would still compile and would show up as a golden mismatch.
DeviceRootGrantV3 root_grant() {
  return {s("ecdh-p256-hkdf-sha-256"), s("ZXBr"), s("c2x0"), s("aes-256-gcm"), s("bm4"), s("Y3Q")};
}

// revoked_at and root_key_grant are left unset, so this is the grant with both optional members
// absent. header() builds the full grant on top of it.
DeviceGrantV3 bare_grant() {
  DeviceGrantV3 g;
  g.device_id = s("ZGV2");
  g.status = s("active");
  g.created_at = s("2026-01-02T03:04:05.5+00:00");
  g.encryption_public_key = s("ZW5j");
  g.signing_public_key = s("c2ln");
  return g;
}

VaultFileHeaderV3 header() {
  VaultFileHeaderV3 h;
  h.file_format_version = 3;
  h.schema_version = 0;
  // The text that needs escapes sits in the header, so each golden that contains this header
  // checks escaping too.
  h.vault_id = s(kTrickyText);
  h.created_at = s("c");
  h.updated_at = s("u");
  h.cipher_suite = s("suite");
  h.credential_wrap = {s("argon2id"), {3, 65536, 4, 19}, s("c2FsdA"),  s(""),   s("hkdf-sha-256"),
                       s("aGtkZg"),   s("aes-256-gcm"),  s("bm9uY2U"), s("Y3Q")};
  DeviceGrantV3 full = bare_grant();
  full.status = s("revoked");
  // An empty string is set on purpose: it counts as present and has to be written as "", where the
  // bare grant writes no member at all.
  full.revoked_at = s("");
  full.root_key_grant = root_grant();
  h.devices.push_back(bare_grant());
  h.devices.push_back(std::move(full));
  return h;
}

// The sample pairs the edge cases: a parent revision that is absent and one that is empty, and an
// attachment with chunks and one without.
VaultFileV3 file() {
  VaultFileV3 f;
  f.header = header();
  RecordRevisionV3 first{s("r1"), s("v1"), s("ZGV2"), std::nullopt, s("t"), s("n"), s("c"), s("sig")};
  RecordRevisionV3 second{s("r2"), s("v2"), s("ZGV2"), s(""), s("t\x01"), s("n"), s("c"), s("sig")};
  f.records.push_back(std::move(first));
  f.records.push_back(std::move(second));
  // This is 2^64 - 1. A writer or reader that passed it through a double would not keep it exact.
  AttachmentV3 a{s("a"), s("r1"), 0, 18446744073709551615ULL, {}};
  a.chunks.push_back({18446744073709551615ULL, s("bjE"), s("YzE")});
  a.chunks.push_back({0, s("bjI"), s("")});
  AttachmentV3 empty{s("b"), s("r2"), 1048576, 0, {}};
  f.attachments.push_back(std::move(a));
  f.attachments.push_back(std::move(empty));
  f.manifest = {s("bm0"), s("Y20")};
  return f;
}

const std::string kRootJson =
    R"({"kdf":"ecdh-p256-hkdf-sha-256","ephemeralPublicKey":"ZXBr","hkdfSalt":"c2x0","cipher":"aes-256-gcm","nonce":"bm4","ciphertext":"Y3Q"})";
// The optional members of a grant are left out when absent and not written as null.
const std::string kBareGrantJson =
    R"({"deviceId":"ZGV2","status":"active","createdAt":"2026-01-02T03:04:05.5+00:00","encryptionPublicKey":"ZW5j","signingPublicKey":"c2ln"})";
// revokedAt stands between createdAt and encryptionPublicKey because the writer follows
// declaration order and not the alphabet. kRootJson must be defined above, since this string is
// built from it at start-up.
const std::string kFullGrantJson =
    R"({"deviceId":"ZGV2","status":"revoked","createdAt":"2026-01-02T03:04:05.5+00:00","revokedAt":"","encryptionPublicKey":"ZW5j","signingPublicKey":"c2ln","rootKeyGrant":)" +
    kRootJson + "}";
// The view is turned into a std::string first because the two can't be joined with + directly.
const std::string kHeaderJson =
    R"({"fileFormatVersion":3,"schemaVersion":0,"vaultId":)" + std::string(kTrickyJson) +
    R"(,"createdAt":"c","updatedAt":"u","cipherSuite":"suite","credentialWrap":{"kdf":"argon2id","kdfParams":{"timeCost":3,"memoryKiB":65536,"parallelism":4,"argon2Version":19},"saltPw":"c2FsdA","keyfileHash":"","hkdf":"hkdf-sha-256","hkdfSalt":"aGtkZg","cipher":"aes-256-gcm","nonce":"bm9uY2U","ciphertext":"Y3Q"},"devices":[)" +
    kBareGrantJson + "," + kFullGrantJson + "]}";
// An absent parentRevisionId is written as null, unlike the optional members of a grant, which are
// dropped. The second record shows the empty parent as "".
const std::string kFileJson =
    R"({"header":)" + kHeaderJson +
    R"(,"records":[{"recordId":"r1","revisionId":"v1","deviceId":"ZGV2","parentRevisionId":null,"timestamp":"t","nonce":"n","ciphertext":"c","signature":"sig"},)"
    R"({"recordId":"r2","revisionId":"v2","deviceId":"ZGV2","parentRevisionId":"","timestamp":"t\u0001","nonce":"n","ciphertext":"c","signature":"sig"}],)"
    R"("attachments":[{"attachmentId":"a","ownerRecordId":"r1","chunkSize":0,"plaintextSize":18446744073709551615,"chunks":[)"
    R"({"index":18446744073709551615,"nonce":"bjE","ciphertext":"YzE"},{"index":0,"nonce":"bjI","ciphertext":""}]},)"
    R"({"attachmentId":"b","ownerRecordId":"r2","chunkSize":1048576,"plaintextSize":0,"chunks":[]}],)"
    R"("manifest":{"nonce":"bm0","ciphertext":"Y20"}})";

// Taking the writer as a function pointer lets one helper serve all the record types. The result
// is the writer's own output, with the prefix cut off.
template <class T>
std::string written(void (*writer)(const T&, SecureString&), const T& record) {
  SecureString out("prefix:");  // writers append
  writer(record, out);
  // The first seven characters must survive, so a writer that cleared or overwrote the buffer
  // fails here as well as in the golden comparison.
  EXPECT_EQ(out.view().substr(0, 7), "prefix:");
  return std::string(out.view().substr(7));
}

// The checks go from the innermost record outwards. A fault in the root grant breaks the later
// goldens that contain it too, so the first mismatch is the one to look at.
TEST(VaultFileWriters, GoldenBytes) {
  EXPECT_EQ(written(write_device_root_grant_v3_json, root_grant()), kRootJson);
  EXPECT_EQ(written(write_device_grant_v3_json, bare_grant()), kBareGrantJson);
  EXPECT_EQ(written(write_device_grant_v3_json, header().devices[1]), kFullGrantJson);
  EXPECT_EQ(written(write_vault_file_header_v3_json, header()), kHeaderJson);
  EXPECT_EQ(written(write_vault_file_v3_json, file()), kFileJson);
}

// A default-made file must have zero numbers, empty texts and empty lists, and the writer still
// puts out each of those members. Empty values are never a reason to drop one.
TEST(VaultFileWriters, EmptyFileListsAreTwoBrackets) {
  VaultFileV3 f;
  EXPECT_EQ(written(write_vault_file_v3_json, f),
            R"({"header":{"fileFormatVersion":0,"schemaVersion":0,"vaultId":"","createdAt":"","updatedAt":"",)"
            R"("cipherSuite":"","credentialWrap":{"kdf":"","kdfParams":{"timeCost":0,"memoryKiB":0,"parallelism":0,)"
            R"("argon2Version":0},"saltPw":"","keyfileHash":"","hkdf":"","hkdfSalt":"","cipher":"","nonce":"",)"
            R"("ciphertext":""},"devices":[]},"records":[],"attachments":[],"manifest":{"nonce":"","ciphertext":""}})");
}

TEST(VaultFileWriters, WriteReadWriteIsStable) {
  JsonTree tree = tree_of(kFileJson);
  auto read = read_vault_file_v3(tree.root());
  ASSERT_TRUE(read.ok());
  // Comparing with the record built in code catches a reader and a writer that make the same
  // mistake, which a round trip of the text alone would miss.
  EXPECT_EQ(*read, file());
  // Absent and empty parent revisions stay apart.
  EXPECT_FALSE(read->records[0].parent_revision_id.has_value());
  // The presence check has to stop the test, since the next line dereferences the optional.
  ASSERT_TRUE(read->records[1].parent_revision_id.has_value());
  EXPECT_TRUE(read->records[1].parent_revision_id->empty());
  EXPECT_EQ(written(write_vault_file_v3_json, *read), kFileJson);
  // Through recognition too.
  auto recognised = parse_vault_file(kFileJson);
  ASSERT_TRUE(recognised.ok());
  // The result is a variant, so the test stops here if another format was recognised. Otherwise
  // std::get would throw below.
  ASSERT_TRUE(std::holds_alternative<VaultFileV3>(*recognised));
  EXPECT_EQ(std::get<VaultFileV3>(*recognised), file());
}

// Reading is lenient about form and writing is not: whatever mix of forms comes in, one fixed text
// goes out.
TEST(VaultFileWriters, ReadingDropsUnknownMembersAndReordersToDeclarationOrder) {
  // The grant with members shuffled, null optionals and an unknown member,
  // and the manifest in array form.
  const std::string text =
      R"({"manifest":["bm0","Y20"],"x":1,"attachments":[],"records":[],"header":{"devices":[{"rootKeyGrant":null,)"
      R"("signingPublicKey":"c2ln","revokedAt":null,"encryptionPublicKey":"ZW5j","createdAt":"2026-01-02T03:04:05.5+00:00",)"
      R"("status":"active","deviceId":"ZGV2","extra":[1,2]}],"credentialWrap":["k",[1,2,3,4],"s","h","x","y","c","n","t"],)"
      R"("cipherSuite":"suite","updatedAt":"u","createdAt":"c","vaultId":"v","schemaVersion":3,"fileFormatVersion":3}})";
  // The credential wrap is an array with another array inside it for its parameters, so [1,2,3,4]
  // has to come back as timeCost 1, memoryKiB 2, parallelism 3 and argon2Version 4.
  auto read = parse_vault_file(text);
  ASSERT_TRUE(read.ok());
  const VaultFileV3& f = std::get<VaultFileV3>(*read);
  ASSERT_EQ(f.header.devices.size(), 1U);
  // The null optionals must equal members that were never set, or this comparison with the bare
  // grant fails.
  EXPECT_EQ(f.header.devices[0], bare_grant());
  EXPECT_EQ(
      written(write_vault_file_v3_json, f),
      R"({"header":{"fileFormatVersion":3,"schemaVersion":3,"vaultId":"v","createdAt":"c","updatedAt":"u",)"
      R"("cipherSuite":"suite","credentialWrap":{"kdf":"k","kdfParams":{"timeCost":1,"memoryKiB":2,"parallelism":3,)"
      R"("argon2Version":4},"saltPw":"s","keyfileHash":"h","hkdf":"x","hkdfSalt":"y","cipher":"c","nonce":"n",)"
      R"("ciphertext":"t"},"devices":[)" +
          kBareGrantJson + R"(]},"records":[],"attachments":[],"manifest":{"nonce":"bm0","ciphertext":"Y20"}})");
}

// The value form orders names alphabetically, with createdAt before deviceId, where the direct
// writer keeps declaration order. The two texts of one grant therefore differ and can't stand in
// for each other.
TEST(VaultFileWriters, GrantValuesAreSortedAndLeaveAbsentMembersOut) {
  EXPECT_EQ(plain(to_json_text(device_grant_to_value(bare_grant()))),
            R"({"createdAt":"2026-01-02T03:04:05.5+00:00","deviceId":"ZGV2","encryptionPublicKey":"ZW5j",)"
            R"("signingPublicKey":"c2ln","status":"active"})");
  // An empty revokedAt is kept because it is present, and the nested root grant is sorted as well.
  EXPECT_EQ(
      plain(to_json_text(device_grant_to_value(header().devices[1]))),
      R"({"createdAt":"2026-01-02T03:04:05.5+00:00","deviceId":"ZGV2","encryptionPublicKey":"ZW5j",)"
      R"("revokedAt":"","rootKeyGrant":{"cipher":"aes-256-gcm","ciphertext":"Y3Q","ephemeralPublicKey":"ZXBr",)"
      R"("hkdfSalt":"c2x0","kdf":"ecdh-p256-hkdf-sha-256","nonce":"bm4"},"signingPublicKey":"c2ln","status":"revoked"})");
  const auto grants = header().devices;
  const JsonValue list = device_grants_to_value(grants);
  ASSERT_TRUE(list.is_array());
  ASSERT_EQ(list.as_array()->size(), 2U);
  // The list keeps the order of the grants: sorting applies to names within an object and not to
  // elements.
  EXPECT_EQ((*list.as_array())[1], device_grant_to_value(grants[1]));
  EXPECT_EQ(plain(to_json_text(device_grants_to_value({}))), "[]");
  std::vector<SecureString> texts;
  for (const char* text : {"b", "", "a"}) texts.push_back(s(text));
  // The strings stay in the order given, with the empty one kept in its place.
  EXPECT_EQ(plain(to_json_text(strings_to_json_array(texts))), R"(["b","","a"])");
}

TEST(VaultFileWriters, ListEqualityIsPositional) {
  const VaultFileV3 f = file();
  EXPECT_TRUE(eq_revision_slices(f.records, file().records));
  std::vector<RecordRevisionV3> swapped = file().records;
  std::swap(swapped[0], swapped[1]);
  EXPECT_FALSE(eq_revision_slices(f.records, swapped));
  // The second record has an empty parent revision, so clearing it changes "" to absent, and that
  // alone must make the lists differ.
  std::vector<RecordRevisionV3> absent_vs_empty = file().records;
  absent_vs_empty[1].parent_revision_id.reset();
  EXPECT_FALSE(eq_revision_slices(f.records, absent_vs_empty));
  // A list and its own prefix differ.
  EXPECT_FALSE(eq_revision_slices(f.records, std::span(f.records).first(1)));
  EXPECT_FALSE(eq_revision_slices({}, f.records));
  EXPECT_TRUE(eq_revision_slices({}, {}));

  EXPECT_TRUE(eq_attachment_slices(f.attachments, file().attachments));
  std::vector<AttachmentV3> other_chunk = file().attachments;
  // The change sits one level down, from 0 to 1 in the second chunk, so attachments must compare
  // their chunks by content.
  other_chunk[0].chunks[1].index = 1;
  EXPECT_FALSE(eq_attachment_slices(f.attachments, other_chunk));
  EXPECT_FALSE(eq_chunk_slices(f.attachments[0].chunks, other_chunk[0].chunks));

  const auto grants = header().devices;
  EXPECT_TRUE(eq_grant_slices(grants, header().devices));
  auto no_root = header().devices;
  no_root[1].root_key_grant.reset();
  EXPECT_FALSE(eq_grant_slices(grants, no_root));
  auto other_root = header().devices;
  // Both grants still hold a root grant here, so the difference is found only by comparing what is
  // inside it.
  other_root[1].root_key_grant->nonce = s("bm5");
  EXPECT_FALSE(eq_grant_slices(grants, other_root));
  auto case_differs = header().devices;
  // The new id differs from ZGV2 in the case of one letter. Base64 is case-sensitive, so the two
  // must not be equal.
  case_differs[0].device_id = s("zGV2");
  EXPECT_FALSE(eq_grant_slices(grants, case_differs));
}

}  // namespace
}  // namespace tolvane::core
