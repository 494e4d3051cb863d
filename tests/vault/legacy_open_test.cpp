// Legacy vault files from the outside writer, opened in core: the error kind
// of each generation, the generation-2 key against the writer's own, nothing
// derived or decrypted left in released memory, the format-3 branch of
// open_vault, and migration into a new format-3 vault.

#include <gtest/gtest.h>

#include <array>
#include <variant>

#include "core/vault/vault_create.hpp"
#include "core/vault/vault_open_legacy.hpp"
#include "core/vault/vault_structure.hpp"
#include "probe/released_memory.hpp"
#include "support/codec.hpp"
#include "support/crypto/hash.hpp"
#include "vault/legacy_fixture.hpp"
#include "vault/vault_fixture.hpp"

namespace tolvane::core {
namespace {

using test::document_text;
using test::kCheapest;
using tolvane::test::with_ciphertext;

// Distinctive enough that finding it in released memory means the decrypted document was there.
constexpr std::string_view kLegacySecret = "ZEBRA-SECRET-31415926535";

// The secret is the item's password, so a successful decryption has to bring it into memory. The
// document's own two times differ, which lets the migration test tell which header field each one
// reached.
const std::string kLegacyDocument =
    R"({"version":1,"id":"doc-7","createdAt":"2023-01-01T00:00:00Z","updatedAt":"2023-02-01T00:00:00Z",)"
    R"("items":[{"id":"i1","name":"Bank","createdAt":"2023-01-01T00:00:00Z","updatedAt":"2023-01-01T00:00:00Z",)"
    R"("password":")" +
    std::string(kLegacySecret) + R"("}],"folders":[],"settings":{}})";

// The enumerators index the list in files(), so both must keep the same order.
enum File { kV1, kV2, kV1Version2, kV2BadFolder };
// The static local runs the Python writer once, on the first call, and the tests then share its
// four files. A failing writer throws from here into the test that asked first.
const std::vector<tolvane::test::LegacyFile>& files() {
  static const std::vector<tolvane::test::LegacyFile> written = tolvane::test::write_legacy_files({
      {1, "pw", std::nullopt, kLegacyDocument},
      {2, "pw", "AAEC", kLegacyDocument},
      {1, "pw", std::nullopt, tolvane::test::replaced(kLegacyDocument, R"("version":1)", R"("version":2)")},
      {2, "pw", std::nullopt, tolvane::test::replaced(kLegacyDocument, R"("folders":[])", R"("folders":[{"id":"x"}])")},
  });
  return written;
}

// The same three bytes that the kV2 spec passes to the writer as "AAEC".
const std::vector<std::uint8_t> kKeyfile = {0, 1, 2};

// Throws on text that inspect_vault refuses; std::get throws too if the text turns out to be a
// format-3 file. A broken fixture therefore fails before the code under test is called.
LegacyVaultFile legacy(std::string_view text) {
  auto file = inspect_vault(text);
  if (!file) throw std::runtime_error("legacy text refused");
  return std::get<LegacyVaultFile>(std::move(*file));
}

// Parses the text and writes it out again, so that documents are compared in the library's own
// spelling and not by the member order or spacing of the literal.
std::string canonical(std::string_view text) {
  return std::string(document_text(parse_vault_plaintext(text).value()).view());
}

TEST(LegacyOpen, EachGenerationAnswersItsOwnKind) {
  using K = CoreErrorKind;
  struct Case {
    const char* name;
    File file;
    std::string_view ciphertext;  // empty: as written
    std::string_view password;
    Keyfile keyfile;
    K kind;
  };
  // An empty key file is not the same as none: it reaches open_vault as a present span of length
  // zero.
  const std::vector<std::uint8_t> empty;
  // Generation 1 names a wrong password, while generation 2 gives one answer for a wrong password,
  // a missing key file and a short ciphertext. The short text is 20 characters, so 15 bytes. The
  // version 2 and bad folder rows use the right credentials, so their fault is in the document and
  // the answer is CorruptVault.
  const std::vector<Case> cases = {
      {"v1 wrong password", kV1, {}, "pW", std::nullopt, K::WrongPassword},
      {"v1 short ciphertext", kV1, "AAAAAAAAAAAAAAAAAAAA", "pw", std::nullopt, K::WrongPassword},
      {"v1 empty key file", kV1, {}, "pw", ByteSpan(empty), K::InvalidKeyfile},
      {"v1 version 2", kV1Version2, {}, "pw", std::nullopt, K::CorruptVault},
      {"v2 wrong password", kV2, {}, "pW", kKeyfile, K::GenericUnlock},
      {"v2 short ciphertext", kV2, "AAAAAAAAAAAAAAAAAAAA", "pw", kKeyfile, K::GenericUnlock},
      {"v2 no key file", kV2, {}, "pw", std::nullopt, K::GenericUnlock},
      {"v2 folder without its members", kV2BadFolder, {}, "pw", std::nullopt, K::CorruptVault},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = files()[c.file].vault;
    if (!c.ciphertext.empty()) text = with_ciphertext(text, c.ciphertext);
    auto opened = open_vault(legacy(text), as_bytes(c.password), c.keyfile);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().kind, c.kind);
  }
  // Compares the whole error, where the table looks at the kind alone, so the message is fixed as
  // well.
  auto refused = open_vault(legacy(files()[kV1].vault), as_bytes("pw"), ByteSpan(empty));
  EXPECT_EQ(refused.error(), CoreError::invalid_keyfile("V1 vaults do not support keyfiles"));
}

TEST(LegacyOpen, GenerationTwoKeyIsTheWritersKey) {
  const LegacyVaultFile file = legacy(files()[kV2].vault);
  const auto& h = std::get<VaultFileHeaderV2>(file.header);
  // Derives from the id and salts in the file's own header, in the order vault id, password salt,
  // HKDF salt. Comparing with the writer's key shows where a disagreement lies, which a failed
  // decryption would not.
  auto key =
      derive_vault_key_v2(as_bytes("pw"), *base64url_decode(h.vault_id.view()), *base64url_decode(h.salt_pw.view()),
                          *base64url_decode(h.hkdf_salt.view()), h.kdf_params, kKeyfile);
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(hex_encode(ByteSpan(*key)), files()[kV2].key_hex);

  const std::string at_limit(1024, 'p');
  // One byte over the limit, 1025 in all. The id and both salts are empty, yet the answer is about
  // the password.
  auto too_long = derive_vault_key_v2(as_bytes(at_limit + "p"), {}, {}, {}, h.kdf_params, std::nullopt);
  EXPECT_EQ(too_long.error(), CoreError::invalid_input("password too long"));
}

TEST(LegacyOpen, NothingDerivedOrDecryptedIsLeftInReleasedMemory) {
  // kV1Version2 is here for the failing path: it decrypts and is then refused, so the plaintext
  // must be wiped on an error return too.
  for (File file : {kV1, kV2, kV1Version2}) {
    SCOPED_TRACE(file);
    // Taken from the writer's output, so the bytes searched for do not depend on the derivation
    // being tested.
    const SecureBytes key = *hex_decode(files()[file].key_hex);
    const Keyfile keyfile = file == kV2 ? Keyfile(kKeyfile) : std::nullopt;
    const LegacyVaultFile parsed = legacy(files()[file].vault);
    // The opened result lives inside the lambda, so it is destroyed while memory is still being
    // recorded and its buffers are part of the search.
    const auto released = tolvane::testing::released_during([&] {
      auto opened = open_vault(parsed, as_bytes("pw"), keyfile);
      EXPECT_EQ(opened.ok(), file != kV1Version2);
    });
    // A search that finds nothing proves something just when the recording did not overflow.
    EXPECT_FALSE(released.overflowed());
    EXPECT_FALSE(released.holds(ByteSpan(key)));
    EXPECT_FALSE(released.holds(kLegacySecret));
  }
  // A migration made and dropped: neither key survives it.
  const LegacyVaultFile parsed = legacy(files()[kV1].vault);
  // Declared outside the lambda because the root key has to outlive the migrated vault: it is
  // copied here, the vault is dropped, and then its bytes are searched for.
  std::array<std::uint8_t, 32> root{};
  const auto released = tolvane::testing::released_during([&] {
    auto migrated = detail::migrate_legacy_vault_with(kCheapest, parsed, as_bytes("pw"), std::nullopt,
                                                      kNoReopeningBound, system_random_source());
    ASSERT_TRUE(migrated.ok());
    std::copy(migrated->vault.root_key.begin(), migrated->vault.root_key.end(), root.begin());
  });
  EXPECT_FALSE(released.holds(ByteSpan(*hex_decode(files()[kV1].key_hex))));
  EXPECT_FALSE(released.holds(ByteSpan(root)));
  EXPECT_FALSE(released.holds(kLegacySecret));
}

TEST(LegacyOpen, MigrationMakesANewFormatThreeVault) {
  for (File file : {kV1, kV2}) {
    SCOPED_TRACE(file);
    const Keyfile keyfile = file == kV2 ? Keyfile(kKeyfile) : std::nullopt;
    auto migrated = detail::migrate_legacy_vault_with(kCheapest, legacy(files()[file].vault), as_bytes("pw"), keyfile,
                                                      kNoReopeningBound, system_random_source());
    ASSERT_TRUE(migrated.ok()) << static_cast<int>(migrated.error().kind);
    const UnlockedVaultV3& vault = migrated->vault;
    // The vault remembers which generation it came from.
    EXPECT_EQ(vault.migrated_from_format, file == kV1 ? 1 : 2);
    // The old file's text does not contain the new vault id, so the id was not carried over.
    EXPECT_EQ(files()[file].vault.find(vault.vault_id.view()), std::string::npos);
    EXPECT_TRUE(check_vault_structure(vault.file).ok());
    // Both times come from the legacy document, not from the moment of the migration.
    EXPECT_EQ(vault.file.header.created_at.view(), "2023-01-01T00:00:00Z");
    EXPECT_EQ(vault.file.header.updated_at.view(), "2023-02-01T00:00:00Z");
    ASSERT_EQ(vault.file.header.devices.size(), 1u);
    EXPECT_EQ(document_text(migrated->document).view(), canonical(kLegacyDocument));

    // The same credentials open the new file, through open_vault too.
    SecureString text;
    // Goes through the file's text, so what is reopened has been written and parsed and owes
    // nothing to the objects in memory.
    write_vault_file_v3_json(vault.file, text);
    auto reopened = open_vault(inspect_vault(text.view()).value(), as_bytes("pw"), keyfile);
    ASSERT_TRUE(reopened.ok()) << static_cast<int>(reopened.error().kind);
    EXPECT_EQ(document_text(*reopened).view(), canonical(kLegacyDocument));
    // The new file answers a wrong password with GenericUnlock even when it came from generation
    // 1, whose own answer was WrongPassword.
    auto wrong = open_vault(inspect_vault(text.view()).value(), as_bytes("pW"), keyfile);
    EXPECT_EQ(wrong.error().kind, CoreErrorKind::GenericUnlock);
  }
}

}  // namespace
}  // namespace tolvane::core
