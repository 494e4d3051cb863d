#pragma once
// A small format-3 vault and an unlocked state over it, for the request tests
// and the benchmarks that need a session.

#include <string>
#include <string_view>
#include <variant>

#include "core/devices/device_identity.hpp"
#include "core/document/vault_plaintext.hpp"
#include "core/vault/vault_create.hpp"
#include "core/vault_file/vault_file.hpp"
#include "platform/reopening_bound.hpp"
#include "platform/vault_session.hpp"

namespace tolvane::platform::request_test {

// The text of a small format-3 vault, created once (at the cheapest Argon2
// cost the structure check accepts, password "pw").
inline const SecureString& test_vault_text() {
  static const SecureString text = [] {
    VaultDocument document;
    document.version = 1;
    document.id = SecureString(std::string_view("doc-0"));
    document.created_at = SecureString(std::string_view("2026-01-02T03:04:05.000Z"));
    document.updated_at = SecureString(std::string_view("2026-01-02T03:04:05.000Z"));
    auto vault =
        core::detail::create_vault_v3_with({3, 65'536, 1, 19}, document, as_bytes(std::string_view("pw")), std::nullopt,
                                           std::nullopt, kLibraryReopeningBound, system_random_source());
    SecureString out;
    if (vault) core::write_vault_file_v3_json(vault->file, out);
    return out;
  }();
  return text;
}

// The text of a format-3 vault holding the document `document_json`, created
// at the same cheapest cost with `password`.
inline std::string cheap_vault_text(std::string_view document_json, std::string_view password) {
  auto vault = core::detail::create_vault_v3_with(
      {3, 65'536, 1, 19}, core::parse_vault_plaintext(document_json).value(), as_bytes(password), std::nullopt,
      std::nullopt, kLibraryReopeningBound, system_random_source());
  SecureString out;
  core::write_vault_file_v3_json(vault.value().file, out);
  return std::string(out.view());
}

// An unlocked state over the test vault's file that the session tests can
// name as they like; its record map is empty.
inline UnlockedVault make_unlocked(std::string_view vault_id) {
  auto file = core::parse_vault_file(test_vault_text().view());
  return UnlockedVault{SecureString(vault_id),
                       core::generate_device_identity("2026-01-02T03:04:05Z", system_random_source()).value(),
                       std::get<core::VaultFileV3>(std::move(file).value()),
                       core::RootKey(),
                       {},
                       std::nullopt};
}

}  // namespace tolvane::platform::request_test
