// The passkey services on an arbitrary `items` array (the JSON text of the
// input), as a decrypted vault could hold it.
//
// Nothing may crash; the in-place passkey reader accepts exactly what the
// consuming reader accepts; a document an edit returns validates; no text of
// a listing (the index, the query and the lifecycle list) or of the assertion
// of passkey `p` of item `a` holds a run of a stored key's writing that the
// text it is written from does not hold (fuzz/passkey_listing_check.hpp).

#include <cstddef>
#include <cstdint>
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
using fuzz::holds_no_key;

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

  if (auto index = items::handle_passkey_provider_index(d); index.ok()) check(holds_no_key(*index, d.items));
  if (auto listed = items::handle_passkey_lifecycle_list(d); listed.ok()) check(holds_no_key(*listed, d.items));
  if (auto found = items::handle_passkey_provider_query(d, "example.com", {}); found.ok()) {
    check(holds_no_key(*found, d.items));
  }
  if (auto assertion = items::handle_passkey_provider_assert(
          d, {"a", "p", "example.com", {}, "WlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlo"});
      assertion.ok()) {
    check(fuzz::assertion_holds_no_key(*assertion, d.items, "a", "p"));
  }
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
