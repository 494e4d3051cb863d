// Recognising a stored vault text, legacy files, and the generation-1
// associated data.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/vault_file/vault_file.hpp"
#include "vault_file_test_support.hpp"

namespace tolvane::core {
namespace {

using testing::plain;
using testing::tree_of;

const std::string kV1Kdf = R"({"memoryKiB":65536,"iterations":3,"parallelism":4,"saltBase64":"c2FsdA=="})";
const std::string kV1Header =
    R"({"magic":"TOLVANE1","vaultVersion":1,"kdf":"argon2id","kdfParams":)" + kV1Kdf +
    R"(,"cipher":"aes-256-gcm","ivBase64":"aXY=","createdAt":"2025-01-01T00:00:00Z","updatedAt":"2025-06-01T00:00:00Z"})";
const std::string kV2Header =
    R"({"fileFormatVersion":2,"kdfVersion":1,"vaultId":"dmlk","salt_pw":"c2FsdA","hkdfSalt":"aGs",)"
    R"("kdfParams":{"timeCost":3,"memoryKiB":65536,"parallelism":4,"argon2Version":19},"cipher":"aes-256-gcm","nonce":"bm4"})";
const std::string kMinimalV3 =
    R"({"header":{"fileFormatVersion":3,"schemaVersion":3,"vaultId":"v","createdAt":"c","updatedAt":"u","cipherSuite":"s",)"
    R"("credentialWrap":{"kdf":"k","kdfParams":[3,65536,4,19],"saltPw":"s","keyfileHash":"","hkdf":"h","hkdfSalt":"hs",)"
    R"("cipher":"c","nonce":"n","ciphertext":"t"},"devices":[]},"records":[],"attachments":[],"manifest":{"nonce":"n","ciphertext":"c"}})";

std::string legacy(const std::string& header, const std::string& ciphertext = "\"Y3Q\"") {
  return R"({"header":)" + header + R"(,"ciphertext":)" + ciphertext + "}";
}

std::string replace(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Nests `levels` arrays around 0.
std::string nested(std::size_t levels) { return std::string(levels, '[') + "0" + std::string(levels, ']'); }

enum class Generation { V3, V2, V1 };

Generation generation_of(const VaultFile& file) {
  if (std::holds_alternative<VaultFileV3>(file)) return Generation::V3;
  const auto& header = std::get<LegacyVaultFile>(file).header;
  return std::holds_alternative<VaultFileHeaderV2>(header) ? Generation::V2 : Generation::V1;
}

TEST(VaultFileRecognition, AcceptedTexts) {
  // The file object is level 1, so 126 arrays inside a skipped member make
  // 127 levels open at once.
  const std::string deep_v3 = replace(kMinimalV3, R"("records":)", R"("skipped":)" + nested(126) + R"(,"records":)");
  const std::string deep_legacy =
      replace(legacy(kV1Header), R"("ciphertext")", R"("x":)" + nested(126) + R"(,"ciphertext")");
  const std::string both_kdf =
      R"({"timeCost":3,"memoryKiB":65536,"parallelism":4,"argon2Version":19,"iterations":3,"saltBase64":"c2FsdA=="})";
  const std::string both_header =
      R"({"magic":"TOLVANE1","vaultVersion":1,"kdf":"argon2id","cipher":"aes-256-gcm","ivBase64":"aXY=","createdAt":"a",)"
      R"("updatedAt":"b","fileFormatVersion":2,"kdfVersion":1,"vaultId":"dmlk","salt_pw":"c2FsdA","hkdfSalt":"aGs",)"
      R"("nonce":"bm4","kdfParams":)" +
      both_kdf + "}";
  const struct {
    const char* label;
    std::string text;
    Generation generation;
  } cases[] = {
      {"format 3", kMinimalV3, Generation::V3},
      {"format 3 with a stray ciphertext", replace(kMinimalV3, "{", R"({"ciphertext":"Y3Q",)"), Generation::V3},
      {"format 3 nested 127 deep in a skipped member", deep_v3, Generation::V3},
      {"generation 2", legacy(kV2Header), Generation::V2},
      {"generation 1", legacy(kV1Header), Generation::V1},
      {"header fitting both legacy shapes", legacy(both_header), Generation::V2},
      {"generation 1 in array forms",
       R"([["TOLVANE1",1,"argon2id",[65536,3,4,"c2FsdA=="],"aes-256-gcm","aXY=","a","b"],"Y3Q"])", Generation::V1},
      {"legacy with extra members at every level",
       legacy(
           replace(replace(kV1Header, "\"magic\"", R"("more":{},"magic")"), "\"iterations\"", R"("x":[],"iterations")"))
           .insert(1, R"("extra":true,)"),
       Generation::V1},
      {"generation 1 with an empty ciphertext", legacy(kV1Header, "\"\""), Generation::V1},
      {"legacy nested 127 deep in a skipped member", deep_legacy, Generation::V1},
      {"whitespace around the value", " \t\r\n" + kMinimalV3 + " \n\r\t ", Generation::V3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto file = parse_vault_file(c.text);
    ASSERT_TRUE(file.ok());
    EXPECT_EQ(generation_of(*file), c.generation);
  }
}

TEST(VaultFileRecognition, RefusedTexts) {
  const std::string cases[] = {
      "",
      "   ",
      "\xef\xbb\xbf" + kMinimalV3,  // byte-order mark
      kMinimalV3 + "x",
      kMinimalV3 + "{}",
      kMinimalV3 + "\f",
      replace(kMinimalV3, R"("records":)", R"("skipped":)" + nested(127) + R"(,"records":)"),
      replace(kMinimalV3, R"("records":[])", R"("records":null)"),
      replace(kMinimalV3, R"("records":[],)", ""),
      replace(kMinimalV3, R"("attachments":[])", R"("attachments":null)"),
      replace(kMinimalV3, R"("devices":[])", R"("devices":null)"),
      replace(kMinimalV3, R"("vaultId")", R"("VaultId")"),
      replace(kMinimalV3, R"("fileFormatVersion":3)", R"("fileFormatVersion":3.0)"),
      replace(kMinimalV3, R"("manifest":{"nonce":"n",)", R"("manifest":{"nonce":"n","nonce":"n",)"),
      legacy(replace(kV1Header, R"("vaultVersion":1)", R"("vaultVersion":256)")),
      legacy(replace(kV1Header, R"("vaultVersion":1)", R"("vaultVersion":-1)")),
      legacy(replace(kV1Header, R"("vaultVersion":1)", R"("vaultVersion":1.0)")),
      legacy(replace(kV1Header, R"("memoryKiB":65536)", R"("memoryKiB":4294967296)")),
      legacy(replace(kV1Header, R"("magic":"TOLVANE1",)", R"("magic":"TOLVANE1","magic":"TOLVANE1",)")),
      legacy(kV1Header) + "\n{}",
      replace(legacy(kV1Header), "{", R"({"ciphertext":"Y3Q",)"),
      legacy(kV1Header, "null"),
      legacy(kV1Header, "1"),
      R"({"header":)" + kV1Header + "}",
      R"([)" + kV1Header + R"(,"Y3Q","extra"])",
      R"([["TOLVANE1",1,"argon2id",[65536,3,4,"c2FsdA=="],"aes-256-gcm","aXY=","a"],"Y3Q"])",
      R"([["TOLVANE1",1,"argon2id",[65536,3,4,"c2FsdA=="],"aes-256-gcm","aXY=","a","b","c"],"Y3Q"])",
      "null",
      "[]",
      R"("vault")",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 200));
    auto file = parse_vault_file(text);
    ASSERT_FALSE(file.ok());
    EXPECT_EQ(file.error(), CoreError::json());
  }
}

TEST(VaultFileRecognition, HeaderFittingBothShapesKeepsGenerationTwoValues) {
  const std::string header =
      R"({"magic":"TOLVANE1","vaultVersion":1,"kdf":"argon2id","cipher":"aes-256-gcm","ivBase64":"aXY=","createdAt":"a",)"
      R"("updatedAt":"b","fileFormatVersion":2,"kdfVersion":7,"vaultId":"dmlk","salt_pw":"c2FsdA","hkdfSalt":"aGs",)"
      R"("nonce":"bm4","kdfParams":{"timeCost":9,"memoryKiB":8,"parallelism":7,"argon2Version":6,"iterations":3,"saltBase64":"x"}})";
  JsonTree tree = tree_of(header);
  auto read = read_legacy_vault_file_header(tree.root());
  ASSERT_TRUE(read.ok());
  const VaultFileHeaderV2* v2 = std::get_if<VaultFileHeaderV2>(&*read);
  ASSERT_NE(v2, nullptr);
  EXPECT_EQ(v2->kdf_version, 7);
  EXPECT_EQ(v2->kdf_params, (V2KdfParams{9, 8, 7, 6}));
  EXPECT_EQ(plain(v2->salt_pw), "c2FsdA");
}

std::string associated_data(const std::string& stored_file) {
  auto file = parse_vault_file(stored_file);
  EXPECT_TRUE(file.ok()) << stored_file;
  if (!file.ok()) return {};
  const auto* legacy_file = std::get_if<LegacyVaultFile>(&*file);
  const auto* header = legacy_file ? std::get_if<VaultFileHeaderV1>(&legacy_file->header) : nullptr;
  EXPECT_NE(header, nullptr);
  if (header == nullptr) return {};
  SecureString out;
  write_v1_header_json(*header, out);
  return plain(out);
}

TEST(VaultFileRecognition, GenerationOneAssociatedDataComesFromValuesOnly) {
  const std::string expected = kV1Header;
  const std::string variants[] = {
      legacy(kV1Header),
      // Members in another order, extra members, escaped letters and slash.
      legacy(
          R"({"updatedAt":"2025-06-01T00:00:00Z","extra":{"magic":1},"createdAt":"2025\u002d01-01T00:00:00Z",)"
          R"("ivBase64":"aXY=","cipher":"aes\u002d256-gcm","kdfParams":{"saltBase64":"c2FsdA==","parallelism":4,)"
          R"("iterations":3,"x":null,"memoryKiB":65536},"kdf":"\u0061rgon2id","vaultVersion":1,"\u006dagic":"TOLVANE1"})"),
      legacy(
          R"(["TOLVANE1",1,"argon2id",[65536,3,4,"c2FsdA=="],"aes-256-gcm","aXY=","2025-01-01T00:00:00Z","2025-06-01T00:00:00Z"])"),
  };
  for (const std::string& text : variants) EXPECT_EQ(associated_data(text), expected) << text;

  // An escaped slash in the stored text comes out unescaped.
  EXPECT_EQ(associated_data(legacy(replace(kV1Header, R"("aXY=")", R"("a\/Y=")"))),
            replace(kV1Header, R"("aXY=")", R"("a/Y=")"));
}

TEST(VaultFileRecognition, GenerationOneAssociatedDataGoldenBytes) {
  VaultFileHeaderV1 h;
  h.magic = SecureString("TOLVANE1");
  h.vault_version = 0;
  h.kdf = SecureString("argon2id");
  h.kdf_params = {4294967295U, 0, 1, SecureString("s\"/")};
  h.cipher = SecureString("aes-256-gcm");
  h.iv_base64 = SecureString("\x7f");
  h.created_at = SecureString("\x01");
  h.updated_at = SecureString("\xc3\xa9t\xc3\xa9");
  SecureString out("AD:");
  write_v1_header_json(h, out);
  EXPECT_EQ(
      plain(out),
      "AD:{\"magic\":\"TOLVANE1\",\"vaultVersion\":0,\"kdf\":\"argon2id\",\"kdfParams\":{\"memoryKiB\":4294967295,"
      "\"iterations\":0,\"parallelism\":1,\"saltBase64\":\"s\\\"/\"},\"cipher\":\"aes-256-gcm\",\"ivBase64\":\"\x7f\","
      "\"createdAt\":\"\\u0001\",\"updatedAt\":\"\xc3\xa9t\xc3\xa9\"}");
}

}  // namespace
}  // namespace tolvane::core
