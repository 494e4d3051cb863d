// Every vault text handed out can be carried back: vault.create, a migration
// and vault.prepareSave refuse a file past the reopening bound (lowered here
// through the request hooks) and leave the session as it was; and at the real
// bound, a vault filled to it by test-made attachments unlocks through the
// longest request there can be, while one byte more, a created document or
// a migration past it is refused.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/vault/file_rebuild.hpp"
#include "core/vault/vault_create.hpp"
#include "platform/reopening_bound.hpp"
#include "platform/request_test_support.hpp"
#include "support/codec.hpp"
#include "support/json/json_writer.hpp"
#include "support/request_limits.hpp"
#include "tests/support/no_reopening_bound.hpp"
#include "vault/legacy_fixture.hpp"

namespace tolvane::platform {
namespace {

using namespace request_test;

constexpr std::string_view kBoundStamps =
    R"("createdAt":"2026-01-02T03:04:05.000Z","updatedAt":"2026-01-02T03:04:05.000Z")";

// A document whose items hold notes of the given lengths.
std::string document(const std::vector<std::size_t>& notes) {
  std::string text = R"({"version":1,"id":"doc-1",)" + std::string(kBoundStamps) + R"(,"items":[)";
  for (std::size_t i = 0; i < notes.size(); ++i) {
    if (i != 0) text += ',';
    text += R"({"id":"i)" + std::to_string(i) + R"(","name":"N",)" + std::string(kBoundStamps) + R"(,"notes":")" +
            std::string(notes[i], 'n') + "\"}";
  }
  return text + R"(],"folders":[],"settings":{}})";
}

// The length of a handed-out text as a request carries it.
std::size_t escaped_size(std::string_view text) {
  SecureString out;
  append_json_string(out, text);
  return out.size() - 2;
}

using ReopeningBoundRequests = EmptyTableTest;

TEST_F(ReopeningBoundRequests, PrepareSavePastTheBoundKeepsTheSessionAndPassesOnceTheItemGoes) {
  const JsonValue created =
      result_of(send(request("vault.create", R"({"plaintext":)" + document({10}) + R"(,"password":"pw"})")));
  const std::string session = R"({"sessionHandle":")" + text_member(created, "sessionHandle") + "\"";
  const std::string saved = text_member(result_of(send(request("vault.prepareSave", session + "}"))), "encryptedVault");
  // Room for the saved vault and a deletion record, not for a long note.
  const std::size_t room = escaped_size(saved) + 1'000;
  ReopeningBoundHooks bound(ReopeningBound{room});

  const JsonValue added =
      result_of(send(request("item.create", session + R"(,"item":{"type":"login","name":"Long","notes":")" +
                                                std::string(5'000, 'x') + "\"}}")));
  const std::string id = text_member(*added.find("item"), "id");
  const std::string summary = send(request("vault.summary", session + "}"));
  EXPECT_EQ(send(request("vault.prepareSave", session + "}")), kInvalidData);
  EXPECT_EQ(send(request("vault.prepareSave", session + "}")), kInvalidData);
  EXPECT_EQ(send(request("vault.summary", session + "}")), summary);

  // Nothing is lost: without the item the same session saves, and the text
  // holds the rest.
  result_of(send(request("item.trash", session + R"(,"itemIds":[")" + id + "\"]}")));
  result_of(send(request("item.purge", session + R"(,"itemIds":[")" + id + "\"]}")));
  const std::string again = text_member(result_of(send(request("vault.prepareSave", session + "}"))), "encryptedVault");
  EXPECT_LE(escaped_size(again), room);
  const JsonValue reopened =
      result_of(send(request("vault.unlock", R"({"encryptedVault":)" + json_literal(again) + R"(,"password":"pw"})")));
  EXPECT_EQ(*result_of(send(request("vault.summary", with_session(text_member(reopened, "sessionHandle")))))
                 .find("itemCount"),
            JsonValue(std::uint64_t{1}));
}

TEST_F(ReopeningBoundRequests, CreatePastTheBoundOpensNoSession) {
  const std::string create = request("vault.create", R"({"plaintext":)" + document({2'000}) + R"(,"password":"pw"})");
  {
    ReopeningBoundHooks bound(ReopeningBound{2'000});
    EXPECT_EQ(send(create), kInvalidData);
    EXPECT_EQ(open_session_count(), 0u);
  }
  EXPECT_EQ(text_member(result_of(send(create)), "saveToken").size(), 43u);
}

TEST_F(ReopeningBoundRequests, MigrationPastTheBoundOpensNoSession) {
  const std::vector<test::LegacyFile> files =
      test::write_legacy_files({{2, "two password", std::nullopt, document({2'000})}});
  const std::string unlock =
      request("vault.unlock", R"({"encryptedVault":)" + json_literal(files[0].vault) +
                                  R"(,"password":"two password","legacyMigration":"prepareV3"})");
  {
    ReopeningBoundHooks bound(ReopeningBound{2'000});
    EXPECT_EQ(send(unlock), kInvalidData);
    EXPECT_EQ(open_session_count(), 0u);
  }
  EXPECT_EQ(*result_of(send(unlock)).find("summary")->find("migratedFromFormat"), JsonValue(std::uint64_t{2}));
}

// ---- at the real bound ----

constexpr core::V2KdfParams kCheapest{3, 65'536, 1, 19};
constexpr std::uint64_t kChunk = 1'048'576;

// The longest password: control bytes that each escape as \u00xx.
SecureString longest_password() {
  std::string password;
  for (std::size_t i = 0; password.size() < core::kMaxPasswordBytes; ++i) {
    const char c = static_cast<char>(1 + i % 0x1F);
    if (c != '\b' && c != '\t' && c != '\n' && c != '\f' && c != '\r') password.push_back(c);
  }
  return SecureString(password);
}

// The vault.unlock request around `text` with every member at its longest.
std::string longest_unlock_request(std::string_view text, std::string_view password, std::string_view keyfile) {
  SecureString out(std::string_view(R"({"protocolVersion":1,"requestId":")"));
  out.append(std::string(kMaxRequestIdBytes, 'r'));
  out.append(R"(","operation":"vault.unlock","payload":{"encryptedVault":)");
  append_json_string(out, text);
  out.append(R"(,"password":)");
  append_json_string(out, password);
  out.append(R"(,"keyfileBase64":")");
  out.append(keyfile);
  out.append(R"(","legacyMigration":"prepareV3","unpersisted":false}})");
  return std::string(out.view());
}

// One test-made attachment of `size` bytes: chunks of the sealed length under
// random nonces, their bytes a filler (nothing here opens them).
core::AttachmentV3 attachment(std::string_view id, std::string_view owner, std::uint64_t size, std::mt19937& draw) {
  core::AttachmentV3 a{SecureString(id), SecureString(owner), kChunk, size, {}};
  for (std::uint64_t at = 0, index = 0; at < size; at += kChunk, ++index) {
    std::vector<std::uint8_t> nonce(12), sealed(std::min(kChunk, size - at) + 16, static_cast<std::uint8_t>(index));
    for (auto& b : nonce) b = static_cast<std::uint8_t>(draw());
    a.chunks.push_back({index, SecureString(base64url_encode(nonce)), SecureString(base64url_encode(sealed))});
  }
  return a;
}

// The base64url length `ciphertext` takes to hold `bytes` bytes, and back.
std::size_t url_length(std::size_t bytes) { return (bytes * 4 + 2) / 3; }
std::size_t bytes_for_url_length(std::size_t length) { return length * 3 / 4; }

// A vault whose one item owns attachments a, b and c, made by test code in
// the file: 25 MiB, 24.5 MiB and the rest of about 62 MiB.
struct FilledVault {
  std::vector<std::uint64_t> sizes{26'214'400, 25'690'112, 13'102'360};
  std::mt19937 draw{28};
  core::UnlockedVaultV3 vault;

  FilledVault(std::string_view password, const SecureBytes& keyfile)
      : vault(core::detail::create_vault_v3_with(kCheapest, document(false), as_bytes(password),
                                                 core::ByteSpan(keyfile), std::nullopt, kLibraryReopeningBound,
                                                 system_random_source())
                  .value()) {
    std::string owner;
    for (const auto& [id, payload] : vault.record_map) {
      if (payload.entity_type.view() == "item") owner = std::string(id.view());
    }
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      vault.file.attachments.push_back(attachment(std::string(1, static_cast<char>('a' + i)), owner, sizes[i], draw));
    }
  }

  // The document naming the attachments at their sizes (none: as created,
  // since a new vault holds no attachment bytes).
  core::TolvaneVaultPlaintext document(bool with_attachments = true) const {
    std::string refs;
    for (std::size_t i = 0; with_attachments && i < sizes.size(); ++i) {
      refs += std::string(i == 0 ? "" : ",") + R"({"id":")" + static_cast<char>('a' + i) +
              R"(","name":"n","mimeType":"","createdAt":"c","size":)" + std::to_string(sizes[i]) + "}";
    }
    return core::parse_vault_plaintext(R"({"version":1,"id":"doc-1",)" + std::string(kBoundStamps) +
                                       R"(,"items":[{"id":"i","name":"N",)" + std::string(kBoundStamps) +
                                       R"(,"attachments":[)" + refs + R"(]}],"folders":[],"settings":{}})")
        .value();
  }

  // Moves the file's escaped length by `by` through the last chunks of b and
  // c (the sizes keep their digits, so records and manifest keep their length).
  void move_size_by(std::ptrdiff_t by) {
    const auto last_length = [&](std::size_t i) { return vault.file.attachments[i].chunks.back().ciphertext.size(); };
    std::size_t b = last_length(1);
    std::size_t c = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(last_length(2)) + by);
    // An unpadded base64url text is never 1 more than a multiple of 4.
    if (c % 4 == 1) {
      const std::size_t shift = (b + 2) % 4 == 1 ? 3 : 2;
      b += shift;
      c -= shift;
    }
    for (const auto& [i, length] : {std::pair<std::size_t, std::size_t>{1, b}, {2, c}}) {
      core::AttachmentV3& a = vault.file.attachments[i];
      const std::size_t sealed = bytes_for_url_length(length);
      ASSERT_EQ(url_length(sealed), length);
      a.plaintext_size = (a.chunks.size() - 1) * kChunk + sealed - 16;
      sizes[i] = a.plaintext_size;
      std::vector<std::uint8_t> bytes(sealed, static_cast<std::uint8_t>(draw()));
      a.chunks.back().ciphertext = SecureString(base64url_encode(bytes));
    }
  }

  // Saves with no bound, then moves the file to exactly `target`.
  void fill_to(std::size_t target) {
    for (int round = 0; round < 4; ++round) {
      ASSERT_TRUE(core::rebuild_vault_file(vault, document(), kNoReopeningBound, system_random_source()).ok());
      const std::size_t size = core::embedded_vault_file_v3_size(vault.file);
      if (size == target) return;
      move_size_by(static_cast<std::ptrdiff_t>(target) - static_cast<std::ptrdiff_t>(size));
    }
    FAIL() << "the file did not reach " << target;
  }
};

TEST_F(ReopeningBoundRequests, AtTheRealBoundAFilledVaultUnlocksThroughTheLongestRequest) {
  const SecureString password = longest_password();
  const SecureBytes keyfile(core::kMaxKeyfileBytes, 0x4B);
  const std::string keyfile_text = base64_encode(keyfile);
  ASSERT_EQ(keyfile_text.size(), base64_text_size(core::kMaxKeyfileBytes));

  FilledVault filled(password.view(), keyfile);

  // One byte over: the save is refused and the session's file kept.
  filled.fill_to(kMaxReopenableFileSize + 1);
  SecureString over;
  core::write_vault_file_v3_json(filled.vault.file, over);
  auto refused =
      core::rebuild_vault_file(filled.vault, filled.document(), kLibraryReopeningBound, system_random_source());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), CoreError::invalid_input("vault file too large to reopen"));
  SecureString kept;
  core::write_vault_file_v3_json(filled.vault.file, kept);
  EXPECT_TRUE(kept.view() == over.view());

  // Exactly at the bound: saved, and unlocked by the longest request.
  filled.fill_to(kMaxReopenableFileSize);
  ASSERT_TRUE(
      core::rebuild_vault_file(filled.vault, filled.document(), kLibraryReopeningBound, system_random_source()).ok());
  SecureString text;
  core::write_vault_file_v3_json(filled.vault.file, text);
  ASSERT_EQ(escaped_size(text.view()), kMaxReopenableFileSize);
  const std::string unlock = longest_unlock_request(text.view(), password.view(), keyfile_text);
  ASSERT_EQ(unlock.size(), kMaxRequestBytes);
  const std::string reply = send(unlock);
  ASSERT_NE(reply.find(R"("sessionHandle":")"), std::string::npos) << reply.substr(0, 200);
  const JsonValue opened = result_of(reply);
  EXPECT_EQ(*opened.find("summary")->find("itemCount"), JsonValue(std::uint64_t{1}));
}

// The measured case: a 95,011,149-byte vault.create whose file would be about
// 127 MB of text.
TEST_F(ReopeningBoundRequests, AtTheRealBoundTheMeasuredCreateIsRefused) {
  constexpr std::size_t kRequestBytes = 95'011'149;
  constexpr std::size_t kNote = 1'000'000;
  std::vector<std::size_t> notes(95, kNote);
  const auto create = [&] {
    return request("vault.create", R"({"plaintext":)" + document(notes) + R"(,"password":"pw"})");
  };
  ASSERT_LT(create().size(), kRequestBytes);
  notes.back() += kRequestBytes - create().size();
  const std::string text = create();
  ASSERT_EQ(text.size(), kRequestBytes);
  EXPECT_EQ(send(text), kInvalidData);
  EXPECT_EQ(open_session_count(), 0u);
}

// A legacy file that fits a request, whose new generation-3 file would not
// come back.
TEST_F(ReopeningBoundRequests, AtTheRealBoundAMigrationPastItIsRefused) {
  const std::vector<test::LegacyFile> files =
      test::write_legacy_files({{2, "two password", std::nullopt, document(std::vector<std::size_t>(70, 1'000'000))}});
  const std::string unlock =
      request("vault.unlock", R"({"encryptedVault":)" + json_literal(files[0].vault) +
                                  R"(,"password":"two password","legacyMigration":"prepareV3"})");
  ASSERT_LE(unlock.size(), kMaxRequestBytes);
  EXPECT_EQ(send(unlock), kInvalidData);
  EXPECT_EQ(open_session_count(), 0u);
}

}  // namespace
}  // namespace tolvane::platform
