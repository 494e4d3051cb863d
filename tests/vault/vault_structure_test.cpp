// The structure check: a valid file of each generation passes, and each
// broken rule (one field changed at a time) is CorruptVault; bounds pass.

#include "core/vault/vault_structure.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/codec.hpp"

namespace tolvane::core {
namespace {

SecureString text(std::string_view s) { return SecureString(s); }

// Unpadded base64url of `size` bytes whose first byte is `tag`.
SecureString b64u(std::size_t size, std::uint8_t tag = 0) {
  // The same arguments give the same text, which lets an attachment name its owner by repeating
  // the record's tag. Two tags give ids that differ in the first byte only. The size check keeps
  // b64u(0) from writing into an empty vector.
  std::vector<std::uint8_t> bytes(size, 0x11);
  if (size > 0) bytes[0] = tag;
  return text(base64url_encode(bytes));
}

// Standard base64 with padding, the form the first generation uses: 16 bytes become 24 symbols,
// the last two of them "==".
SecureString b64(std::size_t size) { return text(base64_encode(std::vector<std::uint8_t>(size, 0x22))); }

// The public key is just the word "key", and the file still passes, so the structure check doesn't
// decode it. The 48 ciphertext bytes are 32 bytes of content plus the 16-byte GCM tag.
DeviceRootGrantV3 root_grant() {
  return {text("ecdh-p256-hkdf-sha-256"), text("key"), b64u(32), text("aes-256-gcm"), b64u(12), b64u(48)};
}

// The tag goes into the device id, so two grants with the same tag count as a repeated device. The
// nullopt is the absent revokedAt.
DeviceGrantV3 active_grant(std::uint8_t tag) {
  return {b64u(16, tag), text("active"), text("2024-01-01T00:00:00Z"), std::nullopt, text("e"),
          text("s"),     root_grant()};
}

// Only the record id depends on the tag. The device id starts with 0 and so matches neither device
// of valid_v3, which shows that this check doesn't look up a record's device in the header. A
// 16-byte ciphertext is the shortest accepted, the size of a GCM tag with nothing encrypted.
RecordRevisionV3 record(std::uint8_t tag) {
  return {b64u(32, tag), b64u(16), b64u(16), std::nullopt, text("t"), b64u(12), b64u(16), b64u(64)};
}

// The number of chunks is passed separately from the sizes so that cases can make them disagree.
// The owner tag has to be that of an existing record, 1 or 2 in valid_v3, for the attachment to
// pass.
AttachmentV3 attachment(std::string_view id, std::uint8_t owner_tag, std::uint64_t chunk_size,
                        std::uint64_t plaintext_size, std::size_t chunks) {
  AttachmentV3 a{text(id), b64u(32, owner_tag), chunk_size, plaintext_size, {}};
  // Nonce and ciphertext are encoded once and cloned, and the space is reserved, because one test
  // asks for half a million chunks. Sharing the nonce is fine here: the check looks at its length
  // and doesn't compare chunks with each other.
  const SecureString nonce = b64u(12);
  const SecureString ciphertext = b64u(32);
  a.chunks.reserve(chunks);
  for (std::size_t i = 0; i < chunks; ++i) a.chunks.emplace_back(i, nonce.clone(), ciphertext.clone());
  return a;
}

// The starting point for the format 3 cases, which rely on its layout: device 0 is active, device
// 1 is revoked, and attachment 0 has chunks while attachment 1 has none.
VaultFileV3 valid_v3() {
  VaultFileV3 f;
  VaultFileHeaderV3& h = f.header;
  h.file_format_version = 3;
  h.schema_version = 3;
  h.vault_id = b64u(16);
  h.created_at = text("2024-01-01T00:00:00Z");
  h.updated_at = text("2024-01-02T00:00:00Z");
  h.cipher_suite = text("P3-P256-HKDF-SHA256-AES256GCM");
  // Time cost 3, memory 65,536 and parallelism 1 are the lowest values that pass; the table tries
  // one less of each.
  h.credential_wrap = {text("argon2id"), {3, 65'536, 1, 19},  b64u(32), text("sha-256"), text("hkdf-sha-256"),
                       b64u(32),         text("aes-256-gcm"), b64u(12), b64u(48)};
  h.devices.push_back(active_grant(1));
  h.devices.push_back({b64u(16, 2), text("revoked"), text("c"), text("r"), text("e"), text("s"), std::nullopt});
  f.records.push_back(record(1));
  f.records.push_back(record(2));
  // Nine bytes in chunks of four need three chunks: 4 + 4 + 1. The next attachment holds no bytes
  // and so must have no chunks, and its chunk size is the largest allowed.
  f.attachments.push_back(attachment("a1", 1, 4, 9, 3));
  f.attachments.push_back(attachment("a2", 2, 1'048'576, 0, 0));
  f.manifest = {b64u(12), b64u(16)};
  return f;
}

// The cost parameters are at their upper limits, so that this file passing also tests those
// limits; the table below adds a row for the lower ones. The body can be any text, since the check
// reads only the header.
LegacyVaultFile valid_v2() {
  VaultFileHeaderV2 h{2, 2, b64u(16), b64u(32), b64u(32), {10, 262'144, 4, 19}, text("aes-256-gcm"), b64u(12)};
  return {std::move(h), text("anything")};
}

// Here the costs are at their lower limits, and they are listed in another order than in the later
// generations: memory first, then iterations, then parallelism. Salt and nonce are in padded
// standard base64.
LegacyVaultFile valid_v1() {
  VaultFileHeaderV1 h{text("TOLVANE1"),    1,       text("argon2id"), {8'192, 1, 1, b64(16)},
                      text("aes-256-gcm"), b64(12), text(""),         text("")};
  return {std::move(h), text("anything")};
}

bool passes(const VaultFile& file) { return check_vault_structure(file).ok(); }

// ASSERT leaves only this helper, not the test that called it, so a table loop goes on with its
// next case after a failure. It also keeps error() from being read on a success.
void expect_corrupt(const VaultFile& file) {
  auto result = check_vault_structure(file);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, CoreErrorKind::CorruptVault);
}

// The tables depend on this: if an unedited file were refused, their failing cases would pass for
// the wrong reason.
TEST(VaultStructure, ValidFilesOfEveryGenerationPass) {
  EXPECT_TRUE(passes(valid_v3()));
  EXPECT_TRUE(passes(valid_v2()));
  EXPECT_TRUE(passes(valid_v1()));
}

struct V3Case {
  const char* name;
  std::function<void(VaultFileV3&)> edit;
  bool passes;
};

TEST(VaultStructure, FormatThreeRules) {
  auto wrap = [](VaultFileV3& f) -> CredentialWrapV3& { return f.header.credential_wrap; };
  // Limits are tested from both sides: time cost 10 passes and 11 fails. A 16-byte id takes 22
  // symbols, or 132 bits, so four are spare; the id ending in B sets one of them and is refused.
  // 1,048,577 bytes need two chunks of 1,048,576, so two pass and one fails. The largest size in
  // one-byte chunks would need 2^64 - 1 of them, so an empty list is refused. For revokedAt on a
  // revoked device, presence is enough, even when empty.
  const std::vector<V3Case> cases = {
      {"schema 2", [](auto& f) { f.header.schema_version = 2; }, false},
      {"format 2", [](auto& f) { f.header.file_format_version = 2; }, false},
      {"suite one letter off", [](auto& f) { f.header.cipher_suite = text("P3-P256-HKDF-SHA256-AES256GCN"); }, false},
      {"vault id 15", [](auto& f) { f.header.vault_id = b64u(15); }, false},
      {"vault id 17", [](auto& f) { f.header.vault_id = b64u(17); }, false},
      {"vault id padded", [](auto& f) { f.header.vault_id = text(std::string(b64u(16).view()) + "=="); }, false},
      {"vault id unused bits", [](auto& f) { f.header.vault_id = text("AAAAAAAAAAAAAAAAAAAAAB"); }, false},
      {"empty createdAt", [](auto& f) { f.header.created_at = text(""); }, false},
      {"empty updatedAt", [](auto& f) { f.header.updated_at = text(""); }, false},
      {"kdf word", [&](auto& f) { wrap(f).kdf = text("argon2i"); }, false},
      {"keyfile hash word", [&](auto& f) { wrap(f).keyfile_hash = text("sha-512"); }, false},
      {"hkdf word", [&](auto& f) { wrap(f).hkdf = text("hkdf"); }, false},
      {"cipher word", [&](auto& f) { wrap(f).cipher = text("AES-256-GCM"); }, false},
      {"saltPw 31", [&](auto& f) { wrap(f).salt_pw = b64u(31); }, false},
      {"hkdfSalt 33", [&](auto& f) { wrap(f).hkdf_salt = b64u(33); }, false},
      {"nonce 11", [&](auto& f) { wrap(f).nonce = b64u(11); }, false},
      {"wrap ciphertext 47", [&](auto& f) { wrap(f).ciphertext = b64u(47); }, false},
      {"timeCost 2", [&](auto& f) { wrap(f).kdf_params.time_cost = 2; }, false},
      {"timeCost 11", [&](auto& f) { wrap(f).kdf_params.time_cost = 11; }, false},
      {"timeCost 10", [&](auto& f) { wrap(f).kdf_params.time_cost = 10; }, true},
      {"memory 65535", [&](auto& f) { wrap(f).kdf_params.memory_kib = 65'535; }, false},
      {"memory 262145", [&](auto& f) { wrap(f).kdf_params.memory_kib = 262'145; }, false},
      {"memory 262144", [&](auto& f) { wrap(f).kdf_params.memory_kib = 262'144; }, true},
      {"parallelism 0", [&](auto& f) { wrap(f).kdf_params.parallelism = 0; }, false},
      {"parallelism 5", [&](auto& f) { wrap(f).kdf_params.parallelism = 5; }, false},
      {"parallelism 4", [&](auto& f) { wrap(f).kdf_params.parallelism = 4; }, true},
      {"argon2 version 16", [&](auto& f) { wrap(f).kdf_params.argon2_version = 16; }, false},
      {"device id 15", [](auto& f) { f.header.devices[0].device_id = b64u(15); }, false},
      {"device createdAt empty", [](auto& f) { f.header.devices[0].created_at = text(""); }, false},
      {"device id repeated", [](auto& f) { f.header.devices[1] = active_grant(1); }, false},
      {"status word", [](auto& f) { f.header.devices[0].status = text("Active"); }, false},
      {"active without grant", [](auto& f) { f.header.devices[0].root_key_grant.reset(); }, false},
      {"active with revokedAt", [](auto& f) { f.header.devices[0].revoked_at = text("x"); }, true},
      {"revoked with grant", [](auto& f) { f.header.devices[1].root_key_grant = root_grant(); }, false},
      {"revoked without revokedAt", [](auto& f) { f.header.devices[1].revoked_at.reset(); }, false},
      {"revoked with empty revokedAt", [](auto& f) { f.header.devices[1].revoked_at = text(""); }, true},
      {"grant kdf", [](auto& f) { f.header.devices[0].root_key_grant->kdf = text("ecdh"); }, false},
      {"grant cipher", [](auto& f) { f.header.devices[0].root_key_grant->cipher = text("aes"); }, false},
      {"grant salt 31", [](auto& f) { f.header.devices[0].root_key_grant->hkdf_salt = b64u(31); }, false},
      {"grant nonce 13", [](auto& f) { f.header.devices[0].root_key_grant->nonce = b64u(13); }, false},
      {"grant ciphertext 49", [](auto& f) { f.header.devices[0].root_key_grant->ciphertext = b64u(49); }, false},
      {"record id 31", [](auto& f) { f.records[0].record_id = b64u(31); }, false},
      {"revision id 17", [](auto& f) { f.records[0].revision_id = b64u(17); }, false},
      {"record device id 15", [](auto& f) { f.records[0].device_id = b64u(15); }, false},
      {"parent 16", [](auto& f) { f.records[0].parent_revision_id = b64u(16); }, true},
      {"parent 15", [](auto& f) { f.records[0].parent_revision_id = b64u(15); }, false},
      {"record nonce 12 but not canonical", [](auto& f) { f.records[0].nonce = text("AAAAAAAAAAAAAAA="); }, false},
      {"record ciphertext 15", [](auto& f) { f.records[0].ciphertext = b64u(15); }, false},
      {"record signature 63", [](auto& f) { f.records[0].signature = b64u(63); }, false},
      {"record id repeated", [](auto& f) { f.records[1] = record(1); }, false},
      {"attachment id empty", [](auto& f) { f.attachments[0].attachment_id = text(""); }, false},
      {"owner 31", [](auto& f) { f.attachments[0].owner_record_id = b64u(31); }, false},
      {"owner not a record", [](auto& f) { f.attachments[0].owner_record_id = b64u(32, 9); }, false},
      {"chunk size 0", [](auto& f) { f.attachments[1].chunk_size = 0; }, false},
      {"chunk size 1048577", [](auto& f) { f.attachments[1].chunk_size = 1'048'577; }, false},
      {"one chunk short", [](auto& f) { f.attachments[0].chunks.pop_back(); }, false},
      {"empty with a chunk", [](auto& f) { f.attachments[1] = attachment("a2", 2, 1'048'576, 0, 1); }, false},
      {"1048577 in two chunks", [](auto& f) { f.attachments[1] = attachment("a2", 2, 1'048'576, 1'048'577, 2); }, true},
      {"1048577 in one chunk", [](auto& f) { f.attachments[1] = attachment("a2", 2, 1'048'576, 1'048'577, 1); }, false},
      {"largest size, chunk size 1", [](auto& f) { f.attachments[1] = attachment("a2", 2, 1, UINT64_MAX, 0); }, false},
      {"attachment id repeated", [](auto& f) { f.attachments[1].attachment_id = text("a1"); }, false},
      {"chunks out of order",
       [](auto& f) { std::swap(f.attachments[0].chunks[0].index, f.attachments[0].chunks[1].index); }, false},
      {"chunk nonce 11", [](auto& f) { f.attachments[0].chunks[2].nonce = b64u(11); }, false},
      {"chunk ciphertext 15", [](auto& f) { f.attachments[0].chunks[2].ciphertext = b64u(15); }, false},
      {"manifest nonce 12+1", [](auto& f) { f.manifest.nonce = b64u(13); }, false},
      {"manifest ciphertext 15", [](auto& f) { f.manifest.ciphertext = b64u(15); }, false},
  };
  for (const V3Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case edits a new valid file, so a refusal can come only from that case's edit.
    VaultFileV3 file = valid_v3();
    c.edit(file);
    if (c.passes) {
      EXPECT_TRUE(passes(VaultFile(std::move(file))));
    } else {
      expect_corrupt(VaultFile(std::move(file)));
    }
  }
}

TEST(VaultStructure, CountsAreBoundedBeforeAnyEntryIsExamined) {
  // One device too many fails even though every grant would also be broken:
  // the counts come first. At the limit, the broken grant is what fails.
  VaultFileV3 file = valid_v3();
  // resize adds default-built entries after the two valid ones, so the list is one over the limit
  // and its new entries are invalid as well.
  file.header.devices.resize(kMaxDeviceGrants + 1);
  expect_corrupt(VaultFile(std::move(file)));

  VaultFileV3 at_limit = valid_v3();
  at_limit.header.devices.clear();
  // Ids must be distinct, so the index is written into the first two bytes, low byte first: 258
  // gives 2 and 1. One byte would start repeating after 256 devices.
  for (std::size_t i = 0; i < kMaxDeviceGrants; ++i) {
    DeviceGrantV3 g = active_grant(0);
    std::vector<std::uint8_t> id(16, 0);
    id[0] = static_cast<std::uint8_t>(i);
    id[1] = static_cast<std::uint8_t>(i >> 8);
    g.device_id = text(base64url_encode(id));
    at_limit.header.devices.push_back(std::move(g));
  }
  EXPECT_TRUE(passes(VaultFile(std::move(at_limit))));
}

TEST(VaultStructure, TotalChunksAcrossAttachmentsAtMostOneMillion) {
  // 999,998 chunks of one byte (two attachments), built once, then one of
  // 2 + extra.
  VaultFile file(valid_v3());
  // A reference into the variant, so the attachments are changed in place and the large lists
  // aren't copied. It stays valid as long as file isn't assigned a new value.
  std::vector<AttachmentV3>& attachments = std::get<VaultFileV3>(file).attachments;
  attachments.clear();
  // Each attachment is consistent by itself, one chunk for each byte, so only the total can be
  // refused.
  attachments.push_back(attachment("big1", 1, 1, 500'000, 500'000));
  attachments.push_back(attachment("big2", 1, 1, 499'998, 499'998));
  // Makes room for the third attachment, which the loop replaces through back() without touching
  // the two big ones.
  attachments.emplace_back();
  for (const auto& [extra, ok] : std::vector<std::pair<std::size_t, bool>>{{0, true}, {1, false}}) {
    // With extra 0 the total is 999,998 + 2 = 1,000,000 and passes; with extra 1 it is 1,000,001
    // and is refused.
    attachments.back() = attachment("last", 2, 1, 2 + extra, 2 + extra);
    SCOPED_TRACE(extra);
    EXPECT_EQ(passes(file), ok);
  }
}

TEST(VaultStructure, LegacyRules) {
  using Edit = std::function<void(LegacyVaultFile&)>;
  // std::get throws if the header is of the other generation, so the second column of a row has to
  // match the accessor its edit uses.
  auto v2 = [](LegacyVaultFile& f) -> VaultFileHeaderV2& { return std::get<VaultFileHeaderV2>(f.header); };
  auto v1 = [](LegacyVaultFile& f) -> VaultFileHeaderV1& { return std::get<VaultFileHeaderV1>(f.header); };
  // Apart from the two rows that move the costs to the opposite limits, each row breaks one rule.
  // The first generation needs standard base64 with padding, so 16 bytes in base64url, 22 symbols
  // without "==", are refused even though the length in bytes is right. Fixed words are compared
  // exactly, including upper and lower case.
  const std::vector<std::tuple<const char*, bool, Edit, bool>> cases = {
      // name, generation 2?, edit, passes
      {"v2 format 3", true, [&](auto& f) { v2(f).file_format_version = 3; }, false},
      {"v2 kdf version 1", true, [&](auto& f) { v2(f).kdf_version = 1; }, false},
      {"v2 cipher", true, [&](auto& f) { v2(f).cipher = text("aes-128-gcm"); }, false},
      {"v2 vault id 17", true, [&](auto& f) { v2(f).vault_id = b64u(17); }, false},
      {"v2 salt 16", true, [&](auto& f) { v2(f).salt_pw = b64u(16); }, false},
      {"v2 hkdf salt 31", true, [&](auto& f) { v2(f).hkdf_salt = b64u(31); }, false},
      {"v2 nonce 16", true, [&](auto& f) { v2(f).nonce = b64u(16); }, false},
      {"v2 memory 65535", true, [&](auto& f) { v2(f).kdf_params.memory_kib = 65'535; }, false},
      {"v2 time 3, memory 65536, lanes 1", true,
       [&](auto& f) {
         // valid_v2 has the upper limits, so this row sets the lower ones, all at once because
         // each is allowed.
         v2(f).kdf_params = {3, 65'536, 1, 19};
       },
       true},
      {"v1 magic case", false, [&](auto& f) { v1(f).magic = text("Tolvane1"); }, false},
      {"v1 version 2", false, [&](auto& f) { v1(f).vault_version = 2; }, false},
      {"v1 kdf", false, [&](auto& f) { v1(f).kdf = text("argon2d"); }, false},
      {"v1 cipher", false, [&](auto& f) { v1(f).cipher = text("aes-256-cbc"); }, false},
      {"v1 salt without padding", false,
       [&](auto& f) {
         // Takes the two padding signs off, leaving 22 symbols that still spell the same 16 bytes;
         // only the missing padding is wrong.
         std::string s(v1(f).kdf_params.salt_base64.view());
         while (s.ends_with('=')) s.pop_back();
         v1(f).kdf_params.salt_base64 = text(s);
       },
       false},
      {"v1 salt as base64url", false, [&](auto& f) { v1(f).kdf_params.salt_base64 = b64u(16); }, false},
      {"v1 salt 15", false, [&](auto& f) { v1(f).kdf_params.salt_base64 = b64(15); }, false},
      {"v1 iv 16", false, [&](auto& f) { v1(f).iv_base64 = b64(16); }, false},
      {"v1 memory 8191", false, [&](auto& f) { v1(f).kdf_params.memory_kib = 8'191; }, false},
      {"v1 iterations 0", false, [&](auto& f) { v1(f).kdf_params.iterations = 0; }, false},
      {"v1 iterations 11", false, [&](auto& f) { v1(f).kdf_params.iterations = 11; }, false},
      {"v1 lanes 5", false, [&](auto& f) { v1(f).kdf_params.parallelism = 5; }, false},
      {"v1 upper bounds", false,
       [&](auto& f) {
         // The counterpart of valid_v1, with memory first: 262,144, then 10 iterations and 4
         // lanes. The salt has to be given again because it is part of the same struct.
         v1(f).kdf_params = {262'144, 10, 4, b64(16)};
       },
       true},
  };
  for (const auto& [name, second, edit, ok] : cases) {
    SCOPED_TRACE(name);
    // Built anew for each row, in the generation the row names, because the edit changes the file
    // and the check then takes it by move.
    LegacyVaultFile file = second ? valid_v2() : valid_v1();
    edit(file);
    if (ok) {
      EXPECT_TRUE(passes(VaultFile(std::move(file))));
    } else {
      expect_corrupt(VaultFile(std::move(file)));
    }
  }
}

TEST(VaultInspection, ReadsGenerationAndRefusesNonJsonAsJson) {
  SecureString written;
  // The file goes through the writer first, so this also shows that what the writer produces is
  // accepted by the reader and by the structure check.
  write_vault_file_v3_json(valid_v3(), written);
  auto file = inspect_vault(written.view());
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(vault_file_generation(*file), 3);

  // Besides broken JSON, the list has valid JSON of the wrong shape: an array, and a header with
  // nothing in it. Text after a complete object counts as well. All of these stop in the reader,
  // so the kind is Json and the structure rules aren't reached.
  for (std::string_view bad : {"", "{", "[]", "{\"header\":{}}", "{} x"}) {
    SCOPED_TRACE(bad);
    auto result = inspect_vault(bad);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, CoreErrorKind::Json);
  }

  // The writer doesn't check the rules, so it can produce a file that reads well but has schema
  // version 2. That one is CorruptVault, which lets callers tell unreadable text from a file that
  // breaks a rule.
  VaultFileV3 broken = valid_v3();
  broken.header.schema_version = 2;
  SecureString broken_text;
  write_vault_file_v3_json(broken, broken_text);
  auto refused = inspect_vault(broken_text.view());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, CoreErrorKind::CorruptVault);
}

TEST(DecodedSize, AgreesWithTheDecoders) {
  // The texts cover impossible lengths, spare bits that are set (AB, AAB), missing, surplus and
  // misplaced padding, and the symbols in which the two alphabets differ: "-" and "_" against "+"
  // and "/". Each text goes to both pairs of functions, so one meant for one alphabet also tests
  // how the other refuses it.
  for (std::string_view t : {"", "A", "AA", "AB", "AAA", "AAB", "AAAA", "AA==", "AAA=", "AB==", "A===", "A-_a", "A+/a",
                             "AAAAAA==", "AA=A", "!!!!"}) {
    SCOPED_TRACE(t);
    const auto url = base64url_decode(t);
    const auto url_size = base64url_decoded_size(t);
    // The test fixes no verdict of its own. It asks that the size function accept exactly the
    // texts the decoder accepts, and give the same length, so a size can be checked without
    // decoding.
    EXPECT_EQ(url.has_value(), url_size.has_value());
    if (url) {
      EXPECT_EQ(url->size(), *url_size);
    }
    const auto std_bytes = base64_decode(t);
    const auto std_size = base64_decoded_size(t);
    EXPECT_EQ(std_bytes.has_value(), std_size.has_value());
    if (std_bytes) {
      EXPECT_EQ(std_bytes->size(), *std_size);
    }
  }
}

}  // namespace
}  // namespace tolvane::core
