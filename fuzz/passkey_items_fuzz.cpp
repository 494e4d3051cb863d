// The passkey services on an arbitrary `items` array (the JSON text of the
// input), as a decrypted vault could hold it.
//
// Nothing may crash; the in-place passkey reader accepts exactly what the
// consuming reader accepts; a document an edit returns validates; no string of
// a listing, at any depth, holds a stored key's text that the stored member it
// is written from does not hold.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/document/validation.hpp"
#include "core/document/vault_passkey.hpp"
#include "fuzz/fuzz_support.hpp"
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

// A stored passkey with the item that holds it.
struct StoredPasskey {
  const JsonValue* item;
  core::VaultPasskeyRef passkey;
};

std::vector<StoredPasskey> stored_passkeys(const JsonArray& items) {
  std::vector<StoredPasskey> out;
  for (const JsonValue& item : items) {
    const JsonValue* passkeys = item.find("passkeys");
    const JsonArray* list = passkeys ? passkeys->as_array() : nullptr;
    if (!list) continue;
    for (const JsonValue& element : *list) {
      if (auto p = core::read_vault_passkey_ref(element); p.ok()) out.push_back({&item, *p});
    }
  }
  return out;
}

// The stored text a listing entry's member of that name is written from: a
// text of the passkey or its item's id or name. Nothing for any other name:
// no listing member is written from the key.
std::optional<std::string_view> source_of(std::string_view name, const StoredPasskey& stored) {
  const core::VaultPasskeyRef& p = stored.passkey;
  if (name == "credentialId") return p.credential_id;
  if (name == "passkeyId") return p.id;
  if (name == "rpId") return p.rp_id;
  if (name == "userDisplayName") return p.user_display_name;
  if (name == "userHandle") return p.user_handle;
  if (name == "username") return p.username;
  if (name == "createdAt") return p.created_at;
  if (name == "updatedAt") return p.updated_at;
  if (name == "state") return p.state;
  if (name == "itemId" || name == "itemName") {
    const JsonValue* member = stored.item->find(name == "itemId" ? "id" : "name");
    const SecureString* text = member ? member->as_string() : nullptr;
    if (text) return text->view();
  }
  return std::nullopt;
}

// Whether `text` holds `key`'s text.
bool holds(std::string_view text, std::string_view key) { return text.find(key) != std::string_view::npos; }

// Whether a string of `value` holds a stored key's text that the stored member
// it is written from holds in no stored passkey. `name` is the listing
// entry's member that `value` is; a string deeper inside it is written from no
// stored member, so any key text there counts.
bool copies_a_key(const JsonValue& value, std::optional<std::string_view> name,
                  const std::vector<StoredPasskey>& stored) {
  if (const JsonArray* elements = value.as_array()) {
    return std::any_of(elements->begin(), elements->end(),
                       [&](const JsonValue& element) { return copies_a_key(element, std::nullopt, stored); });
  }
  if (const JsonObject* members = value.as_object()) {
    for (const auto& [inner, member] : *members) {
      if (copies_a_key(member, std::nullopt, stored)) return true;
    }
    return false;
  }
  const SecureString* text = value.as_string();
  if (!text) return false;
  const auto source_holds = [&](std::string_view key) {
    return name && std::any_of(stored.begin(), stored.end(), [&](const StoredPasskey& s) {
             const std::optional<std::string_view> source = source_of(*name, s);
             return source && holds(*source, key);
           });
  };
  // A key of a few characters is none a listing could leak, and would be
  // found by chance in any text.
  return std::any_of(stored.begin(), stored.end(), [&](const StoredPasskey& s) {
    return s.passkey.key.size() >= 8 && holds(text->view(), s.passkey.key) && !source_holds(s.passkey.key);
  });
}

// No string of the listing, at any depth and whole or in part, holds a stored
// key's text, unless the stored member it is written from holds that text too
// (an rpId may hold a key's text, or even be that text, in a valid vault).
bool holds_no_key(const JsonArray& listed, const JsonArray& items) {
  const std::vector<StoredPasskey> stored = stored_passkeys(items);
  for (const JsonValue& entry : listed) {
    const JsonObject* members = entry.as_object();
    if (!members) return false;
    for (const auto& [name, value] : *members) {
      if (copies_a_key(value, name.view(), stored)) return false;
    }
  }
  return true;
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
  (void)items::handle_passkey_provider_query(d, "example.com", {});
  (void)items::handle_passkey_provider_assert(
      d, {"a", "p", "example.com", {}, "WlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlo"});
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
