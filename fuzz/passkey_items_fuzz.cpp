// The passkey services on an arbitrary `items` array (the JSON text of the
// input), as a decrypted vault could hold it.
//
// Nothing may crash; the in-place passkey reader accepts exactly what the
// consuming reader accepts; a document an edit returns validates; no text of
// a listing (the index, the query and the lifecycle list) or of the assertion
// of passkey `p` of item `a` holds a run of a stored key's writing that comes
// from the key (fuzz/passkey_listing_check.hpp).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/document/validation.hpp"
#include "core/document/vault_passkey.hpp"
#include "fuzz/fuzz_support.hpp"
#include "fuzz/passkey_listing_check.hpp"
#include "items/passkeys/passkey_lifecycle.hpp"
#include "items/passkeys/passkey_provider.hpp"
#include "support/json/json_reader.hpp"
#include "tests/support/no_reopening_bound.hpp"

namespace {

using namespace tolvane;

using fuzz::check;

// Every element of every `passkeys` array is read both ways alike.
void compare_readers(const JsonArray& items) {
  for (const JsonValue& item : items) {
    const JsonValue* passkeys = item.find("passkeys");
    const JsonArray* list = passkeys ? passkeys->as_array() : nullptr;
    if (!list) continue;
    for (const JsonValue& element : *list) {
      auto owned = core::read_vault_passkey(element.clone());
      auto borrowed = core::read_vault_passkey_ref(element);
      check(owned.ok() == borrowed.ok());
      if (owned.ok()) check(borrowed->owned() == *owned);
    }
  }
}

// `run`, a passkey service, as an operation the listing check can run again
// on a changed vault.
template <class Run>
fuzz::VaultOperation operation_of(Run run) {
  return [run](const core::TolvaneVaultPlaintext& vault) -> std::optional<JsonValue> {
    auto answer = run(vault);
    if (!answer.ok()) return std::nullopt;
    return JsonValue(std::move(answer).value());
  };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = parse_json_value(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed.ok() || !parsed->as_array()) return 0;
  core::TolvaneVaultPlaintext d;
  d.version = 1;
  d.id = SecureString(std::string_view("v"));
  d.created_at = SecureString(std::string_view("2026-01-01T00:00:00.000Z"));
  d.updated_at = d.created_at.clone();
  d.items = std::move(*parsed->as_array());
  d.settings = JsonObject{};
  compare_readers(d.items);

  using Vault = core::TolvaneVaultPlaintext;
  check(fuzz::listing_holds_no_key(
      d, operation_of([](const Vault& v) { return items::handle_passkey_provider_index(v); })));
  check(fuzz::listing_holds_no_key(
      d, operation_of([](const Vault& v) { return items::handle_passkey_lifecycle_list(v); })));
  check(fuzz::listing_holds_no_key(
      d, operation_of([](const Vault& v) { return items::handle_passkey_provider_query(v, "example.com", {}); })));
  check(fuzz::assertion_holds_no_key(
      d, "a", "p", operation_of([](const Vault& v) {
        return items::handle_passkey_provider_assert(
            v, {"a", "p", "example.com", {}, "WlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlo"});
      })));
  fuzz::CountingRandom random;
  const ServiceContext request{UtcDateTime{1'780'000'000'000}, random, kNoReopeningBound};
  const std::string_view generation = "sha256:0000000000000000000000000000000000000000000000000000000000000000";
  const auto validates = [](const Result<items::PasskeyChange, ApiError>& changed) {
    if (changed.ok()) check(core::validate_vault_model(changed->document).ok());
  };
  validates(items::handle_passkey_lifecycle_set_state(d, "a", "p", false, request));
  validates(items::handle_passkey_confirm_backup(d, generation, generation, request));
  validates(items::handle_passkey_lifecycle_delete(d, "a", "p", request));
  return 0;
}
