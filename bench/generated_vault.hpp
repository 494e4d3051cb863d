/*
 * Builds vault documents of a requested size in memory, so that benchmarks work on the same shape
 * of data without a fixture file. One login is parsed from JSON text and one passkey is created,
 * then both are cloned for each item and given new ids, which keeps key generation and parsing out
 * of the per-item cost. Callers normally go through the cache at the end, which builds a document
 * on the first request for a size and hands out a const reference afterwards.
 */
#pragma once
// Generated vault documents for the benchmarks: logins with URLs, a one-time
// code, password history and a history snapshot; one in a hundred with a
// passkey. Item i has the `id` "item-i".

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/document/vault_passkey.hpp"
#include "core/document/vault_plaintext.hpp"
#include "core/passkey/passkey_credential.hpp"
#include "support/codec.hpp"
#include "support/json/json_reader.hpp"

namespace tolvane::bench {

inline JsonValue parse_json(std::string_view text) { return std::move(parse_json_value(text)).value(); }

// Writes the counter in little-endian order into `bytes` bytes, the rest staying zero, and encodes
// them: 258 in 16 bytes starts 02 01 00. Different counters give different ids as long as `bytes`
// is wide enough to hold them.
inline std::string counter_base64url(std::size_t value, std::size_t bytes) {
  std::vector<std::uint8_t> raw(bytes, 0);
  for (std::size_t i = 0; i < sizeof(value) && i < bytes; ++i) raw[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return base64url_encode(raw);
}

// The empty `id` is a placeholder that `generate_vault` replaces. Everything else, including the
// ids of the URLs and of the history entry, is the same in each generated item.
inline JsonValue login_template() {
  return parse_json(
      R"({"id":"","name":"Site","type":"login","username":"user@example.com","password":"correct horse",)"
      R"("createdAt":"2026-01-01T00:00:00.000Z","updatedAt":"2026-01-02T00:00:00.000Z","favorite":false,)"
      R"("urls":[{"id":"u1","url":"https://login.site.example/","matchMode":"host-and-subdomains"},)"
      R"({"id":"u2","url":"https://www.site.example/","matchMode":"base-domain"}],)"
      R"("totp":{"secret":"JBSW Y3DP EHPK 3PXP","digits":6,"period":30,"algorithm":"SHA1"},)"
      R"("tags":["work","web"],"passwordHistory":[{"password":"old horse","changedAt":"2026-01-01T00:00:00.000Z"}],)"
      R"("history":[{"id":"h1","capturedAt":"2026-01-02T00:00:00.000Z","reason":"updated",)"
      R"("item":{"id":"x","name":"Site","createdAt":"2026-01-01T00:00:00.000Z",)"
      R"("updatedAt":"2026-01-01T00:00:00.000Z","username":"user@example.com","password":"old horse"}}]})");
}

inline core::TolvaneVaultPlaintext generate_vault(std::size_t count) {
  core::PasskeyCreationRequest request;
  request.rp_id.assign("site.example");
  request.username.assign("user@example.com");
  request.user_display_name.assign("User");
  request.user_handle.assign(counter_base64url(1, 16));
  request.created_at.assign("2026-01-01T00:00:00.000Z");
  request.user_verified = true;
  // Created once with the system's random source, so key material differs between runs. All
  // passkeys in the document share it and differ only in their two ids.
  const JsonValue passkey = JsonValue(
      core::write_vault_passkey(core::create_passkey_credential(request, system_random_source()).value().passkey));

  core::TolvaneVaultPlaintext d;
  d.version = 1;
  d.id = SecureString(std::string_view("vault"));
  d.created_at = SecureString(std::string_view("2026-01-01T00:00:00.000Z"));
  d.updated_at = d.created_at.clone();
  d.settings = JsonObject{};
  const JsonValue base = login_template();
  d.items.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    JsonValue item = base.clone();
    item.as_object()->set("id", JsonValue(std::string_view("item-" + std::to_string(i))));
    // Items 0, 100, 200 and so on, so 10,000 items hold 100 passkeys and even a vault of one item
    // has one.
    if (i % 100 == 0) {
      JsonValue p = passkey.clone();
      p.as_object()->set("id", JsonValue(std::string_view(counter_base64url(i, 16))));
      p.as_object()->set("credentialId", JsonValue(std::string_view(counter_base64url(i, 32))));
      item.as_object()->set("passkeys", json_array(std::move(p)));
    }
    d.items.push_back(std::move(item));
  }
  return d;
}

// One generated document per size, kept for the program's life.
inline const core::TolvaneVaultPlaintext& generated_vault(std::size_t count) {
  // Inserting into a `std::map` does not move its existing entries, so references returned earlier
  // stay valid when another size is added. Lookup and insertion take no lock, so calls must not
  // overlap between threads.
  static std::map<std::size_t, core::TolvaneVaultPlaintext> cache;
  auto it = cache.find(count);
  if (it == cache.end()) it = cache.emplace(count, generate_vault(count)).first;
  return it->second;
}

}  // namespace tolvane::bench
