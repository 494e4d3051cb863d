// The reopening bound: the one-walk measure of a file's escaped text agrees
// with the writer, and the files built to be handed out (creation, the
// rebuild of a save) are refused past the bound with the session kept; and
// the bound is a type that no size stands in for, with no default.

#include "core/vault/reopening_bound.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <utility>

#include "core/vault/file_rebuild.hpp"
#include "core/vault/manifest.hpp"
#include "core/vault/vault_create.hpp"
#include "core/vault/vault_open.hpp"
#include "core/vault/vault_structure.hpp"
#include "core/vault_file/vault_file.hpp"
#include "support/json/json_writer.hpp"
#include "support/service_context.hpp"
#include "vault/vault_fixture.hpp"

namespace tolvane::core {
namespace {

using test::document_with_items;
using test::file_text;
using test::kCheapest;
using test::kNow;
using test::kPassword;

// No size converts to a bound, and a context is built only with its bound
// named: a forgotten one does not compile instead of refusing every file.
template <class... Members>
constexpr bool builds_context = requires(Members&&... members) {
  ServiceContext{std::forward<Members>(members)...};
};
static_assert(!std::is_convertible_v<std::size_t, ReopeningBound>);
static_assert(!builds_context<UtcDateTime, RandomSource&>);
static_assert(!builds_context<UtcDateTime, RandomSource&, std::size_t>);
static_assert(builds_context<UtcDateTime, RandomSource&, ReopeningBound>);

// The writer's text escaped as a JSON string, without the two quotes.
std::size_t escaped_by_writing(const VaultFileV3& file) {
  SecureString escaped;
  append_json_string(escaped, file_text(file).view());
  return escaped.size() - 2;
}

// An item with a note of `note_bytes` letters.
std::string item(std::string_view id, std::size_t note_bytes = 0) {
  return R"({"id":")" + std::string(id) + R"(","name":"N","createdAt":"c","updatedAt":"u","notes":")" +
         std::string(note_bytes, 'n') + R"("})";
}

VaultFileV3 created_two_item_file() {
  return detail::create_vault_v3_with(kCheapest, document_with_items("[" + item("i1", 40) + "," + item("i2") + "]"),
                                      as_bytes(kPassword), std::nullopt, std::nullopt, kNoReopeningBound,
                                      system_random_source())
      .value()
      .file;
}

// A created vault reopened by password: the session's device is new.
OpenedVault unlocked(const TolvaneVaultPlaintext& doc) {
  const SecureString text =
      file_text(detail::create_vault_v3_with(kCheapest, doc, as_bytes(kPassword), std::nullopt, std::nullopt,
                                             kNoReopeningBound, system_random_source())
                    .value()
                    .file);
  auto file = std::get<VaultFileV3>(inspect_vault(text.view()).value());
  return open_vault_v3(std::move(file), as_bytes(kPassword), std::nullopt, std::nullopt, kNow, system_random_source())
      .value();
}

TEST(ReopeningBound, MeasureAgreesWithTheWriterOnVariedFiles) {
  // Texts that need every kind of escape, twice over once embedded.
  const std::string awkward = std::string("q\"b\\n\nt\tc\x01\x1f", 12) + std::string(1, '\0') + "\x7f\xc3\xa9/";
  const auto text = [&](std::string_view extra = {}) { return SecureString(awkward + std::string(extra)); };
  const std::vector<std::pair<const char*, std::function<void(VaultFileV3&)>>> cases = {
      {"as created", [](VaultFileV3&) {}},
      {"empty record", [](VaultFileV3& f) { f = VaultFileV3{}; }},
      {"header texts",
       [&](VaultFileV3& f) {
         f.header.created_at = text();
         f.header.cipher_suite = text("x");
         f.header.credential_wrap.kdf = text("y");
       }},
      {"large numbers",
       [](VaultFileV3& f) {
         f.header.file_format_version = std::numeric_limits<std::uint8_t>::max();
         f.header.credential_wrap.kdf_params.memory_kib = 0;
       }},
      {"grant revoked, no root-key grant",
       [&](VaultFileV3& f) {
         DeviceGrantV3& g = f.header.devices.at(0);
         g.status = SecureString(std::string_view("revoked"));
         g.revoked_at = text();
         g.root_key_grant.reset();
       }},
      {"several grants",
       [&](VaultFileV3& f) {
         DeviceGrantV3 copy = test::grant_for(test::new_identity("\"\\"));
         f.header.devices.push_back(std::move(copy));
       }},
      {"record with and without a parent",
       [&](VaultFileV3& f) {
         f.records.at(0).parent_revision_id = text();
         f.records.at(1).parent_revision_id.reset();
         f.records.at(1).timestamp = text("z");
       }},
      {"no records", [](VaultFileV3& f) { f.records.clear(); }},
      {"attachments",
       [&](VaultFileV3& f) {
         AttachmentV3 empty{text(), SecureString(std::string_view("o")), 1, 0, {}};
         AttachmentV3 chunked{
             SecureString(std::string_view("a")), text(), 1'048'576, std::numeric_limits<std::uint64_t>::max(), {}};
         chunked.chunks.push_back({0, SecureString(std::string_view("n")), text()});
         chunked.chunks.push_back({std::numeric_limits<std::uint64_t>::max(), text(), SecureString()});
         f.attachments.push_back(std::move(empty));
         f.attachments.push_back(std::move(chunked));
       }},
      {"manifest", [&](VaultFileV3& f) { f.manifest.ciphertext = text(); }},
  };
  const SecureString base = file_text(created_two_item_file());
  const auto copy = [&] { return std::get<VaultFileV3>(parse_vault_file(base.view()).value()); };
  for (const auto& [name, change] : cases) {
    SCOPED_TRACE(name);
    VaultFileV3 file = copy();
    change(file);
    EXPECT_EQ(embedded_vault_file_v3_size(file), escaped_by_writing(file));
  }
  // Random bytes in a few texts of every level of the file.
  std::mt19937 draw(28);
  for (int round = 0; round < 200; ++round) {
    VaultFileV3 file = copy();
    const auto random_text = [&] {
      std::string out(draw() % 70, '\0');
      for (char& c : out) c = static_cast<char>(draw() % 4 == 0 ? draw() % 0x21 : draw() % 0x100);
      return SecureString(out);
    };
    file.header.vault_id = random_text();
    file.header.devices.at(0).created_at = random_text();
    file.records.at(0).signature = random_text();
    file.attachments.push_back({random_text(), random_text(), draw(), draw(), {}});
    file.attachments.back().chunks.push_back({draw(), random_text(), random_text()});
    file.manifest.nonce = random_text();
    ASSERT_EQ(embedded_vault_file_v3_size(file), escaped_by_writing(file)) << round;
  }
}

TEST(ReopeningBound, RefusesOnlyPastTheBound) {
  const VaultFileV3 file = created_two_item_file();
  const std::size_t size = embedded_vault_file_v3_size(file);
  EXPECT_TRUE(check_reopening_bound(file, ReopeningBound{size}).ok());
  auto refused = check_reopening_bound(file, ReopeningBound{size - 1});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), CoreError::invalid_input("vault file too large to reopen"));
}

TEST(ReopeningBound, CreationRefusesAFilePastTheBound) {
  const TolvaneVaultPlaintext doc = document_with_items("[" + item("i", 500) + "]");
  const auto create = [&](ReopeningBound bound) {
    return detail::create_vault_v3_with(kCheapest, doc, as_bytes(kPassword), std::nullopt, std::nullopt, bound,
                                        system_random_source());
  };
  // Every identifier and key of a new vault has one length, so the size of
  // one creation is the size of the next.
  const std::size_t size = embedded_vault_file_v3_size(create(kNoReopeningBound).value().file);
  EXPECT_TRUE(create(ReopeningBound{size}).ok());
  auto refused = create(ReopeningBound{size - 1});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), CoreError::invalid_input("vault file too large to reopen"));
}

TEST(ReopeningBound, SaveRefusedPastTheBoundKeepsTheSessionAndPassesOnceItemsGo) {
  const std::string small = "[" + item("i1") + "]";
  const std::string large = "[" + item("i1") + "," + item("i2", 4'000) + "]";
  OpenedVault v = unlocked(document_with_items(small));
  ASSERT_TRUE(rebuild_vault_file(v.vault, document_with_items(small), kNoReopeningBound, system_random_source()).ok());
  // Room for the small document (and a deletion record) but not the note.
  const ReopeningBound bound{embedded_vault_file_v3_size(v.vault.file) + 1'000};

  const SecureString before = file_text(v.vault.file);
  const std::size_t records_before = v.vault.record_map.size();
  DocumentChanges changed;  // everything, as after an unlock
  auto refused = rebuild_vault_file(v.vault, document_with_items(large), changed, bound, system_random_source());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), CoreError::invalid_input("vault file too large to reopen"));
  EXPECT_EQ(file_text(v.vault.file).view(), before.view());
  EXPECT_EQ(v.vault.record_map.size(), records_before);
  EXPECT_TRUE(changed.everything());

  // The item removed again: the same session saves within the bound.
  ASSERT_TRUE(rebuild_vault_file(v.vault, document_with_items(small), changed, bound, system_random_source()).ok());
  EXPECT_TRUE(bound.admits(embedded_vault_file_v3_size(v.vault.file)));
  EXPECT_TRUE(verify_manifest(v.vault.root_key, v.vault.file).ok());
}

}  // namespace
}  // namespace tolvane::core
