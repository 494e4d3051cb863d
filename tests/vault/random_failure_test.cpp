// Every draw of the vault cryptography comes from the source it is handed. A
// source that fails at its k-th draw, for every draw an operation makes, makes
// the operation fail with RandomFailure (never a damaged-vault error), stops it
// at that draw, and leaves what it was handed as it was.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "core/vault/credential_wrap_internal.hpp"
#include "core/vault/device_grant.hpp"
#include "core/vault/file_rebuild.hpp"
#include "core/vault/manifest.hpp"
#include "core/vault/record_revision.hpp"
#include "core/vault/vault_create.hpp"
#include "core/vault/vault_open.hpp"
#include "core/vault/vault_structure.hpp"
#include "tests/support/failing_random.hpp"
#include "vault/vault_fixture.hpp"

namespace tolvane::core {
namespace {

using test::kCheap;
using test::kCheapest;
using test::kNow;
using test::kPassword;
using tolvane::testing::FailingRandom;

TolvaneVaultPlaintext titled_document(std::string_view title = "first") {
  const std::string text =
      std::string(R"({"version":1,"id":"d","createdAt":"2024-01-01T00:00:00Z","updatedAt":"2024-01-02T00:00:00Z",)") +
      R"("items":[{"id":"i1","name":")" + std::string(title) +
      R"(","createdAt":"2024-01-01T00:00:00Z","updatedAt":"2024-01-02T00:00:00Z"}],"folders":[],"settings":{}})";
  return parse_vault_plaintext(text).value();
}

// A created vault's text, made once; each case reopens its own copy.
const SecureString& created_text() {
  static const SecureString text =
      test::file_text(detail::create_vault_v3_with(kCheapest, titled_document(), as_bytes(kPassword), std::nullopt,
                                                   std::nullopt, kNoReopeningBound, system_random_source())
                          .value()
                          .file);
  return text;
}

VaultFileV3 created_file() { return std::get<VaultFileV3>(inspect_vault(created_text().view()).value()); }

// An opened session vault whose device is new to the file.
OpenedVault opened() {
  return open_vault_v3(created_file(), as_bytes(kPassword), std::nullopt, std::nullopt, kNow, system_random_source())
      .value();
}

// What one run of an operation gave: its error, if any, and the text of what
// it was handed to change, before and after (empty when it changes nothing).
struct Outcome {
  std::optional<CoreErrorKind> error;
  std::string before;
  std::string after;
};

template <class T>
std::optional<CoreErrorKind> error_of(const Result<T, CoreError>& result) {
  return result ? std::nullopt : std::optional(result.error().kind);
}

std::string text_of(const VaultFileV3& file) { return std::string(test::file_text(file).view()); }

struct DrawCase {
  const char* name;
  std::size_t draws;  // how many the operation makes, in the order its header gives
  std::function<Outcome(RandomSource&)> run;
};

const std::vector<DrawCase>& cases() {
  static const std::vector<DrawCase> all = {
      {"seal_record_revision", 2,
       [](RandomSource& random) {
         test::TestVault vault;
         const SecureString id(std::string_view("rid"));
         return Outcome{error_of(seal_record_revision(vault.root_key, vault.vault_id.view(), vault.device, id.view(),
                                                      std::nullopt, "2024-01-01T00:00:00Z",
                                                      test::payload("item", "i1", R"({"id":"i1"})"), random)),
                        {},
                        {}};
       }},
      {"seal_manifest", 1,
       [](RandomSource& random) {
         test::TestVault vault;
         return Outcome{
             error_of(seal_manifest(vault.root_key, ManifestHeaderView::of(vault.header), {}, {}, random)), {}, {}};
       }},
      {"build_credential_wrap", 3,
       [](RandomSource& random) {
         test::TestVault vault;
         return Outcome{error_of(detail::build_credential_wrap_with(kCheap, vault.root_key, vault.vault_id.view(),
                                                                    as_bytes(kPassword), std::nullopt, random)),
                        {},
                        {}};
       }},
      {"grant_root_key_to_device", 3,
       [](RandomSource& random) {
         test::TestVault vault;
         const DeviceIdentity other = test::new_identity();
         return Outcome{error_of(grant_root_key_to_device(vault.root_key, vault.vault_id.view(),
                                                          device_descriptor_of(other), random)),
                        {},
                        {}};
       }},
      {"generate_device_identity", 3,
       [](RandomSource& random) {
         return Outcome{error_of(generate_device_identity(kNow, random)), {}, {}};
       }},
      // The vault id and root key, the device (3), the wrap (3), the grant (3),
      // metadata, settings and one item (2 each), the manifest.
      {"create_vault_v3", 18,
       [](RandomSource& random) {
         return Outcome{error_of(detail::create_vault_v3_with(kCheap, titled_document(), as_bytes(kPassword),
                                                              std::nullopt, std::nullopt, kNoReopeningBound, random)),
                        {},
                        {}};
       }},
      // A new device for the session: its two scalars and its id.
      {"open_vault_v3", 3,
       [](RandomSource& random) {
         return Outcome{
             error_of(open_vault_v3(created_file(), as_bytes(kPassword), std::nullopt, std::nullopt, kNow, random)),
             {},
             {}};
       }},
      // The wrap (3), then the manifest.
      {"rewrap_credentials", 4,
       [](RandomSource& random) {
         OpenedVault v = opened();
         Outcome out{std::nullopt, text_of(v.vault.file), {}};
         auto rewrapped = rewrap_credentials(v.vault, as_bytes(kPassword), std::nullopt, as_bytes("new"), std::nullopt,
                                             kNow, random);
         if (!rewrapped) out.error = rewrapped.error().kind;
         out.after = text_of(v.vault.file);
         return out;
       }},
      // The session's new device granted (3), the edited item's revision (2),
      // the manifest.
      {"rebuild_vault_file", 6,
       [](RandomSource& random) {
         OpenedVault v = opened();
         const TolvaneVaultPlaintext edited = titled_document("second");
         EXPECT_TRUE(v.changes.note(v.document, edited));
         auto state = [&] {
           return text_of(v.vault.file) + "|" + std::to_string(v.vault.record_map.size()) + "|" +
                  std::to_string(v.changes.everything()) + "|" + std::to_string(v.changes.item_ids().size());
         };
         Outcome out{std::nullopt, state(), {}};
         auto rebuilt = rebuild_vault_file(v.vault, edited, v.changes, kNoReopeningBound, random);
         if (!rebuilt) out.error = rebuilt.error().kind;
         out.after = state();
         return out;
       }},
  };
  return all;
}

TEST(RandomFailure, EveryDrawOfTheVaultCryptographyFailsAsItsOwnKind) {
  for (const DrawCase& c : cases()) {
    SCOPED_TRACE(c.name);
    FailingRandom counting;
    const Outcome clean = c.run(counting);
    ASSERT_FALSE(clean.error.has_value()) << static_cast<int>(*clean.error);
    if (!clean.before.empty()) {
      EXPECT_NE(clean.after, clean.before);
    }
    EXPECT_EQ(counting.draws(), c.draws);
    for (std::size_t k = 1; k <= counting.draws(); ++k) {
      SCOPED_TRACE(k);
      FailingRandom failing;
      failing.fail_from(k);
      const Outcome failed = c.run(failing);
      EXPECT_EQ(failed.error, CoreErrorKind::RandomFailure);
      EXPECT_EQ(failing.draws(), k);  // nothing drawn after the failed draw
      EXPECT_EQ(failed.after, failed.before);
    }
  }
}

}  // namespace
}  // namespace tolvane::core
