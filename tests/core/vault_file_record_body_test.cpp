// Record and manifest bodies: reading straight from bytes, and the sorted
// bytes their values are written as.

#include <gtest/gtest.h>

#include <string>

#include "core/vault_file/record_body.hpp"
#include "support/json/json_reader.hpp"
#include "support/json/json_writer.hpp"
#include "vault_file_test_support.hpp"

namespace tolvane::core {
namespace {

using testing::kTrickyJson;
using testing::kTrickyText;
using testing::plain;

std::string body_bytes(const RecordPayloadV3& payload) { return plain(to_json_text(record_payload_to_value(payload))); }

// Reads `text` and writes it back as the canonical body.
std::string canonical(std::string_view text) {
  auto payload = parse_record_payload(text);
  EXPECT_TRUE(payload.ok()) << text;
  return payload.ok() ? body_bytes(*payload) : std::string("refused");
}

TEST(VaultFileRecordBody, CanonicalBytes) {
  const struct {
    const char* text;
    const char* bytes;
  } cases[] = {
      // A live record: data first, schemaVersion last, data sorted at every depth.
      {R"({"schemaVersion":3,"entityType":"item","entityId":"e1","data":{"name":"n","id":"i","z":[{"b":1,"a":-2}]}})",
       R"({"data":{"id":"i","name":"n","z":[{"a":-2,"b":1}]},"entityId":"e1","entityType":"item","schemaVersion":3})"},
      // A deleted record: deleted and deletedAt lead; false and absent members are not written.
      {R"({"entityId":"e","entityType":"folder","schemaVersion":0,"deleted":true,"deletedAt":"2026-01-01T00:00:00Z"})",
       R"({"deleted":true,"deletedAt":"2026-01-01T00:00:00Z","entityId":"e","entityType":"folder","schemaVersion":0})"},
      {R"({"schemaVersion":3,"entityType":"item","entityId":"e","deleted":false,"deletedAt":null,"data":null})",
       R"({"entityId":"e","entityType":"item","schemaVersion":3})"},
      {R"({"schemaVersion":3,"entityType":"","entityId":"","deletedAt":""})",
       R"({"deletedAt":"","entityId":"","entityType":"","schemaVersion":3})"},
      // Empty but present data values are kept.
      {R"({"schemaVersion":3,"entityType":"t","entityId":"e","data":false})",
       R"({"data":false,"entityId":"e","entityType":"t","schemaVersion":3})"},
      {R"({"schemaVersion":3,"entityType":"t","entityId":"e","data":0})",
       R"({"data":0,"entityId":"e","entityType":"t","schemaVersion":3})"},
      {R"({"schemaVersion":3,"entityType":"t","entityId":"e","data":""})",
       R"({"data":"","entityId":"e","entityType":"t","schemaVersion":3})"},
      {R"({"schemaVersion":3,"entityType":"t","entityId":"e","data":[]})",
       R"({"data":[],"entityId":"e","entityType":"t","schemaVersion":3})"},
      // Number kinds inside data survive; a repeated name inside data keeps the last value.
      {R"({"schemaVersion":3,"entityType":"t","entityId":"e","data":{"f":1.0,"n":-0,"u":18446744073709551615,"d":1,"d":2}})",
       R"({"data":{"d":2,"f":1.0,"n":-0.0,"u":18446744073709551615},"entityId":"e","entityType":"t","schemaVersion":3})"},
      // Array form: 3, "item", an identifier, false, null, {}.
      {R"([3,"item","e",false,null,{}])", R"({"data":{},"entityId":"e","entityType":"item","schemaVersion":3})"},
      {R"([255,"item","e",true,"d",null])",
       R"({"deleted":true,"deletedAt":"d","entityId":"e","entityType":"item","schemaVersion":255})"},
      // Any member order, unknown members of any kind, repeated, even named like a member in another case.
      {" \n{\"x\":1,\"data\":[2,1],\"x\":{\"y\":[]},\"EntityId\":null,\"entityId\":\"e\",\"entityType\":\"t\","
       "\"schemaVersion\":3}\r\n\t ",
       R"({"data":[2,1],"entityId":"e","entityType":"t","schemaVersion":3})"},
  };
  for (const auto& c : cases) EXPECT_EQ(canonical(c.text), c.bytes) << c.text;
}

TEST(VaultFileRecordBody, EscapesAndNonAsciiInTheBytes) {
  RecordPayloadV3 payload;
  payload.schema_version = 3;
  payload.entity_type = SecureString("item");
  payload.entity_id = SecureString(kTrickyText);
  const std::string expected =
      R"({"entityId":)" + std::string(kTrickyJson) + R"(,"entityType":"item","schemaVersion":3})";
  EXPECT_EQ(body_bytes(payload), expected);
  EXPECT_EQ(canonical(expected), expected);
}

TEST(VaultFileRecordBody, WriteReadWriteIsStable) {
  RecordPayloadV3 payload;
  payload.schema_version = 3;
  payload.entity_type = SecureString("item");
  payload.entity_id = SecureString("id");
  payload.deleted = true;
  payload.deleted_at = SecureString("");
  JsonObject data;
  data.set("name", JsonValue("n\x01"));
  data.set("list", JsonValue(json_array(JsonValue(1.5), JsonValue::integer(-3), JsonValue(nullptr))));
  payload.data = JsonValue(std::move(data));
  const std::string bytes = body_bytes(payload);
  auto read = parse_record_payload(bytes);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, payload);
  EXPECT_EQ(body_bytes(*read), bytes);
}

TEST(VaultFileRecordBody, RefusedBodies) {
  const std::string deep = std::string(126, '[') + std::string(126, ']');
  const std::string too_deep = std::string(127, '[') + std::string(127, ']');
  const std::string base = R"("schemaVersion":3,"entityType":"t","entityId":"e")";
  // The body object is level 1: 126 arrays inside it are the most it may hold.
  ASSERT_TRUE(parse_record_payload("{" + base + R"(,"data":)" + deep + "}").ok());
  ASSERT_TRUE(parse_record_payload("{" + base + R"(,"unknown":)" + deep + "}").ok());
  const std::string cases[] = {
      "",
      "  ",
      R"("text")",
      "3",
      "null",
      "{" + base + R"(,"data":)" + too_deep + "}",
      "{" + base + R"(,"unknown":)" + too_deep + "}",
      "{" + base + "}x",
      "{" + base + "}{}",
      "\xef\xbb\xbf{" + base + "}",
      R"({"entityType":"t","entityId":"e"})",
      R"({"schemaVersion":3,"entityId":"e"})",
      R"({"schemaVersion":3,"entityType":"t"})",
      "{" + base + R"(,"entityId":"e"})",
      R"({"entityId":null,)" + base + "}",
      R"({"deleted":null,)" + base + ",\"deleted\":true}",
      R"({"deletedAt":null,)" + base + ",\"deletedAt\":\"d\"}",
      R"({"data":null,)" + base + ",\"data\":1}",
      "{" + base + R"(,"deleted":null})",
      "{" + base + R"(,"deleted":0})",
      "{" + base + R"(,"deleted":"true"})",
      "{" + base + R"(,"deletedAt":1})",
      "{" + base + R"(,"deletedAt":false})",
      R"({"schemaVersion":256,"entityType":"t","entityId":"e"})",
      R"({"schemaVersion":-1,"entityType":"t","entityId":"e"})",
      R"({"schemaVersion":-0,"entityType":"t","entityId":"e"})",
      R"({"schemaVersion":3.0,"entityType":"t","entityId":"e"})",
      R"({"schemaVersion":3e0,"entityType":"t","entityId":"e"})",
      R"({"schemaVersion":"3","entityType":"t","entityId":"e"})",
      R"({"schemaVersion":null,"entityType":"t","entityId":"e"})",
      R"({"schemaVersion":3,"entityType":1,"entityId":"e"})",
      R"({"schemaVersion":3,"entityType":"t","entityId":null})",
      R"([3,"item","e",null,{}])",
      R"([3,"item","e",false,null,{},1])",
      R"([3,"item","e",null,null,{}])",
      R"([3,"item","e",false,1,{}])",
      R"([3,"item",1,false,null,{}])",
      R"(["3","item","e",false,null,{}])",
  };
  for (const std::string& text : cases) {
    auto read = parse_record_payload(text);
    ASSERT_FALSE(read.ok()) << text;
    EXPECT_EQ(read.error(), CoreError::json());
  }
}

ManifestPlaintextV3 manifest() {
  ManifestPlaintextV3 m;
  m.schema_version = 3;
  m.vault_id = SecureString("vault");
  m.updated_at = SecureString("2026-01-01T00:00:00+00:00");
  m.device_grant_digest = SecureString("ZGln");
  m.records.push_back({SecureString("r2"), SecureString("v9")});
  m.records.push_back({SecureString("r1"), SecureString(kTrickyText)});
  m.attachments.push_back({SecureString("a"), SecureString("r1"), 0, 18446744073709551615ULL, {}});
  m.attachments[0].chunk_digests.push_back(SecureString("d2"));
  m.attachments[0].chunk_digests.push_back(SecureString("d1"));
  m.attachments.push_back({SecureString("b"), SecureString("r2"), 1048576, 0, {}});
  return m;
}

TEST(VaultFileRecordBody, ManifestBytes) {
  EXPECT_EQ(plain(to_json_text(manifest_plaintext_to_value(manifest()))),
            R"({"attachments":[{"attachmentId":"a","chunkDigests":["d2","d1"],"chunkSize":0,"ownerRecordId":"r1",)"
            R"("plaintextSize":18446744073709551615},{"attachmentId":"b","chunkDigests":[],"chunkSize":1048576,)"
            R"("ownerRecordId":"r2","plaintextSize":0}],"deviceGrantDigest":"ZGln","records":[{"recordId":"r2",)"
            R"("revisionId":"v9"},{"recordId":"r1","revisionId":)" +
                std::string(kTrickyJson) +
                R"(}],"schemaVersion":3,"updatedAt":"2026-01-01T00:00:00+00:00","vaultId":"vault"})");
  EXPECT_EQ(plain(to_json_text(manifest_plaintext_to_value(ManifestPlaintextV3{}))),
            R"({"attachments":[],"deviceGrantDigest":"","records":[],"schemaVersion":0,"updatedAt":"","vaultId":""})");
}

TEST(VaultFileRecordBody, ManifestValuesCompareAsBuiltAndKeepListOrder) {
  const JsonValue built = manifest_plaintext_to_value(manifest());
  EXPECT_EQ(manifest_plaintext_value(manifest()), built);
  // The checking road: the stored bytes parsed as a plain value equal the expected value.
  auto parsed = parse_json_value(to_json_text(built).view());
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(*parsed, built);
  ManifestPlaintextV3 swapped = manifest();
  std::swap(swapped.records[0], swapped.records[1]);
  EXPECT_NE(manifest_plaintext_to_value(swapped), built);
  ManifestPlaintextV3 digests_swapped = manifest();
  std::swap(digests_swapped.attachments[0].chunk_digests[0], digests_swapped.attachments[0].chunk_digests[1]);
  EXPECT_NE(manifest_plaintext_to_value(digests_swapped), built);
}

}  // namespace
}  // namespace tolvane::core
