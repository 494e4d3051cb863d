/*
 * Builds and destroys an UnlockedVaultV3 inside released_during, then searches what was captured
 * for a known payload text and the known root key bytes.
 */
#include "core/vault/unlocked_vault.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "probe/released_memory.hpp"
#include "vault/vault_fixture.hpp"

namespace tolvane::core {
namespace {

// Releasing an unlocked vault leaves neither its root key nor a payload text
// in the memory it gives back.
TEST(UnlockedVault, ReleaseLeavesNoKeyOrPayload) {
  // The payload JSON below spells this text out again. The two must stay identical, or the search
  // would pass without testing anything.
  constexpr std::string_view kSecret = "unlocked-probe-secret-0123456789abcdefghijklmn";
  RootKey root;
  for (std::size_t i = 0; i < root.size(); ++i) root[i] = static_cast<std::uint8_t>(0x5A ^ (i * 13));
  // Cloned first, because root is moved into the vault.
  const RootKey expected_root = root.clone();
  const auto released = tolvane::testing::released_during([&] {
    std::optional<UnlockedVaultV3> vault;
    vault.emplace(UnlockedVaultV3{SecureString(std::string_view("AAECAwQFBgcICQoLDA0ODw")), test::new_identity(),
                                  VaultFileV3{}, std::move(root), RecordMap{}, std::nullopt});
    vault->record_map.emplace(
        SecureString(std::string_view("rid")),
        test::payload("item", "i", R"({"password":"unlocked-probe-secret-0123456789abcdefghijklmn","n":[1]})"));
    vault.reset();
  });
  EXPECT_FALSE(released.holds(kSecret));
  EXPECT_FALSE(released.holds(ByteSpan(expected_root)));
}

}  // namespace
}  // namespace tolvane::core
