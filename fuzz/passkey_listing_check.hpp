#pragma once
// Whether a passkey listing writes a stored private key.
//
// Each listing entry names the passkey it is written from by its `itemId` and
// `passkeyId`. A text of the entry (a member's value or a member's name, at
// any depth) that holds a stored key's text, whole or in part, is a copy of
// the key unless the text it is written from holds that key text too: for a
// value, the entry's own passkey's (or item's) member of that name; for a
// name, the name itself when it is one the listing writes on every entry. An
// rpId may hold a key's text, or even be that text, in a valid vault, but only
// the rpId of the same passkey excuses it. A text deeper inside a member is
// written from nothing stored, so any key text there counts.
//
// Only keys of eight characters or more are looked for: a shorter one is none
// a listing could leak, and would be found by chance in any text.

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "core/document/vault_passkey.hpp"
#include "support/json/json_value.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::fuzz {

// A stored passkey with the item that holds it.
struct StoredPasskey {
  const JsonValue* item;
  core::VaultPasskeyRef passkey;
};

// Every passkey that reads, of every item with a `passkeys` array, in the
// trash or not.
inline std::vector<StoredPasskey> stored_passkeys(const JsonArray& items) {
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

namespace listing_check {

inline constexpr std::size_t kShortestKey = 8;

inline const SecureString* text_member(const JsonValue& value, std::string_view name) {
  const JsonValue* member = value.find(name);
  return member ? member->as_string() : nullptr;
}

// The stored text a listing entry's member of that name is written from: a
// text of the passkey or its item's id or name. Nothing for any other name:
// no listing member is written from the key.
inline std::optional<std::string_view> source_of(std::string_view name, const StoredPasskey& stored) {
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
    if (const SecureString* text = text_member(*stored.item, name == "itemId" ? "id" : "name")) return text->view();
  }
  return std::nullopt;
}

// The member names the listings write on every entry, whatever is stored.
inline bool is_listing_name(std::string_view name) {
  static constexpr std::array<std::string_view, 13> kNames = {
      "backupEligible", "backupState", "createdAt", "credentialId",    "itemId",     "itemName", "passkeyId",
      "rpId",           "state",       "updatedAt", "userDisplayName", "userHandle", "username"};
  return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

// The stored passkeys `entry` names: its `passkeyId` in an item whose id is
// its `itemId`. One in a vault whose ids are unique; none when the entry
// names none.
inline std::vector<const StoredPasskey*> named_by(const JsonValue& entry, const std::vector<StoredPasskey>& stored) {
  std::vector<const StoredPasskey*> out;
  const SecureString* item_id = text_member(entry, "itemId");
  const SecureString* passkey_id = text_member(entry, "passkeyId");
  if (!item_id || !passkey_id) return out;
  for (const StoredPasskey& s : stored) {
    const SecureString* id = text_member(*s.item, "id");
    if (id && id->view() == item_id->view() && s.passkey.id == passkey_id->view()) out.push_back(&s);
  }
  return out;
}

// Whether `text` holds a stored key's text that `source`, the text it is
// written from (none for a text written from nothing stored), does not hold.
inline bool copies_a_key(std::string_view text, std::optional<std::string_view> source,
                         const std::vector<StoredPasskey>& stored) {
  return std::any_of(stored.begin(), stored.end(), [&](const StoredPasskey& s) {
    const std::string_view key = s.passkey.key;
    return key.size() >= kShortestKey && text.find(key) != std::string_view::npos &&
           !(source && source->find(key) != std::string_view::npos);
  });
}

// Whether any text inside `value`, a member's value below an entry's top
// level, or a member's name there, holds a stored key's text.
inline bool copies_a_key_within(const JsonValue& value, const std::vector<StoredPasskey>& stored) {
  if (const JsonArray* elements = value.as_array()) {
    return std::any_of(elements->begin(), elements->end(),
                       [&](const JsonValue& element) { return copies_a_key_within(element, stored); });
  }
  if (const JsonObject* members = value.as_object()) {
    return std::any_of(members->begin(), members->end(), [&](const JsonObject::Member& m) {
      return copies_a_key(m.first.view(), std::nullopt, stored) || copies_a_key_within(m.second, stored);
    });
  }
  const SecureString* text = value.as_string();
  return text && copies_a_key(text->view(), std::nullopt, stored);
}

// Whether a text of `entry` copies a stored key, when `own` (null for none)
// is the passkey the entry is written from.
inline bool entry_copies_a_key(const JsonObject& entry, const StoredPasskey* own,
                               const std::vector<StoredPasskey>& stored) {
  return std::any_of(entry.begin(), entry.end(), [&](const JsonObject::Member& m) {
    const std::string_view name = m.first.view();
    const std::optional<std::string_view> name_source =
        is_listing_name(name) ? std::optional<std::string_view>(name) : std::nullopt;
    if (copies_a_key(name, name_source, stored)) return true;
    if (const SecureString* text = m.second.as_string()) {
      return copies_a_key(text->view(), own ? source_of(name, *own) : std::nullopt, stored);
    }
    return copies_a_key_within(m.second, stored);
  });
}

}  // namespace listing_check

// Whether `listed`, a passkey listing of the vault whose items are `items`,
// is a list of objects none of which copies a stored key. When ids repeat, an
// entry names more than one stored passkey, and passes when one of them is a
// source of all its texts.
inline bool holds_no_key(const JsonArray& listed, const JsonArray& items) {
  const std::vector<StoredPasskey> stored = stored_passkeys(items);
  return std::all_of(listed.begin(), listed.end(), [&](const JsonValue& entry) {
    const JsonObject* members = entry.as_object();
    if (!members) return false;
    const std::vector<const StoredPasskey*> own = listing_check::named_by(entry, stored);
    if (own.empty()) return !listing_check::entry_copies_a_key(*members, nullptr, stored);
    return std::any_of(own.begin(), own.end(),
                       [&](const StoredPasskey* s) { return !listing_check::entry_copies_a_key(*members, s, stored); });
  });
}

}  // namespace tolvane::fuzz
