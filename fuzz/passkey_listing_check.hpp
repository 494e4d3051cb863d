#pragma once
// Whether a passkey listing, or an assertion of the provider, writes a stored
// private key.
//
// Each listing entry names the passkey it is written from by its `itemId` and
// `passkeyId`; an assertion is written from the passkey its request names. A
// text of the entry (a member's value or a member's name, at any depth) copies
// a key when it holds a run of 16 characters of one of the key's writings (or
// the whole writing, when it is shorter) that the text it is written from does
// not hold: for a value, the entry's own passkey's (or item's) member of that
// name; for a name, the name itself when it is one the provider writes on
// every entry. The writings of a key are its stored text and, when that reads
// as a key, its private scalar in lower- and upper-case hex and in standard
// base64. An rpId may hold a key's text, or even be that text, in a valid
// vault, but only the rpId of the same passkey excuses it. A text deeper
// inside a member is written from nothing stored, so any run there counts.
//
// Only writings of eight characters or more are looked for: a shorter one is
// none a listing could leak, and would be found by chance in any text.

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "core/document/vault_passkey.hpp"
#include "support/codec.hpp"
#include "support/crypto/p256.hpp"
#include "support/json/json_value.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::fuzz {

// A stored passkey with the item that holds it.
struct StoredPasskey {
  const JsonValue* item;
  core::VaultPasskeyRef passkey;
  // The key's private scalar in lower- and upper-case hex and in standard
  // base64; none when the key does not read as one.
  std::vector<SecureString> scalar_texts;
};

namespace listing_check {

inline std::vector<SecureString> scalar_texts_of(std::string_view key) {
  std::vector<SecureString> out;
  const std::optional<SecureBytes> document = base64url_decode(key);
  if (!document) return out;
  const auto read = crypto::parse_p256_private_key(ByteSpan(document->data(), document->size()));
  if (!read.ok()) return out;
  SecureString lower = hex_encode_secret(read->scalar());
  SecureString upper = lower.clone();
  for (char& c : upper) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  out.push_back(std::move(lower));
  out.push_back(std::move(upper));
  out.push_back(base64_encode_secret(read->scalar()));
  return out;
}

}  // namespace listing_check

// Every passkey that reads, of every item with a `passkeys` array, in the
// trash or not.
inline std::vector<StoredPasskey> stored_passkeys(const JsonArray& items) {
  std::vector<StoredPasskey> out;
  for (const JsonValue& item : items) {
    const JsonValue* passkeys = item.find("passkeys");
    const JsonArray* list = passkeys ? passkeys->as_array() : nullptr;
    if (!list) continue;
    for (const JsonValue& element : *list) {
      if (auto p = core::read_vault_passkey_ref(element); p.ok()) {
        out.push_back({&item, *p, listing_check::scalar_texts_of(p->key)});
      }
    }
  }
  return out;
}

namespace listing_check {

inline constexpr std::size_t kShortestKey = 8;
inline constexpr std::size_t kRun = 16;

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

// The member names the listings write on every entry and an assertion on
// itself, whatever is stored.
inline bool is_written_name(std::string_view name) {
  static constexpr std::array<std::string_view, 16> kNames = {
      "authenticatorData", "backupEligible",  "backupState", "createdAt", "credentialId", "itemId",
      "itemName",          "passkeyId",       "rpId",        "signCount", "signature",    "state",
      "updatedAt",         "userDisplayName", "userHandle",  "username"};
  return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

// The stored passkeys with the id `passkey_id` in an item whose id is
// `item_id`: one in a vault whose ids are unique.
inline std::vector<const StoredPasskey*> named_by(std::string_view item_id, std::string_view passkey_id,
                                                  const std::vector<StoredPasskey>& stored) {
  std::vector<const StoredPasskey*> out;
  for (const StoredPasskey& s : stored) {
    const SecureString* id = text_member(*s.item, "id");
    if (id && id->view() == item_id && s.passkey.id == passkey_id) out.push_back(&s);
  }
  return out;
}

// The stored passkeys `entry` names by its `itemId` and `passkeyId`; none
// when the entry names none.
inline std::vector<const StoredPasskey*> named_by(const JsonValue& entry, const std::vector<StoredPasskey>& stored) {
  const SecureString* item_id = text_member(entry, "itemId");
  const SecureString* passkey_id = text_member(entry, "passkeyId");
  if (!item_id || !passkey_id) return {};
  return named_by(item_id->view(), passkey_id->view(), stored);
}

// Whether `text` holds a run of `writing` (16 characters, or all of a shorter
// writing) that `source` does not hold.
inline bool copies_a_run(std::string_view text, std::optional<std::string_view> source, std::string_view writing) {
  if (writing.size() < kShortestKey) return false;
  const std::size_t run = std::min(writing.size(), kRun);
  for (std::size_t at = 0; text.size() >= run && at + run <= writing.size(); ++at) {
    const std::string_view piece = writing.substr(at, run);
    if (text.find(piece) != std::string_view::npos && !(source && source->find(piece) != std::string_view::npos)) {
      return true;
    }
  }
  return false;
}

// Whether `text` holds a run of a stored key's writing that `source`, the
// text it is written from (none for a text written from nothing stored), does
// not hold.
inline bool copies_a_key(std::string_view text, std::optional<std::string_view> source,
                         const std::vector<StoredPasskey>& stored) {
  return std::any_of(stored.begin(), stored.end(), [&](const StoredPasskey& s) {
    return copies_a_run(text, source, s.passkey.key) ||
           std::any_of(s.scalar_texts.begin(), s.scalar_texts.end(),
                       [&](const SecureString& writing) { return copies_a_run(text, source, writing.view()); });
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
        is_written_name(name) ? std::optional<std::string_view>(name) : std::nullopt;
    if (copies_a_key(name, name_source, stored)) return true;
    if (const SecureString* text = m.second.as_string()) {
      return copies_a_key(text->view(), own ? source_of(name, *own) : std::nullopt, stored);
    }
    return copies_a_key_within(m.second, stored);
  });
}

// Whether `entry` is an object that copies no stored key, when `own` are the
// passkeys it may be written from (none: from nothing stored). With more than
// one, it passes when one of them is a source of all its texts.
inline bool entry_holds_no_key(const JsonValue& entry, const std::vector<const StoredPasskey*>& own,
                               const std::vector<StoredPasskey>& stored) {
  const JsonObject* members = entry.as_object();
  if (!members) return false;
  if (own.empty()) return !entry_copies_a_key(*members, nullptr, stored);
  return std::any_of(own.begin(), own.end(),
                     [&](const StoredPasskey* s) { return !entry_copies_a_key(*members, s, stored); });
}

}  // namespace listing_check

// Whether `listed`, a passkey listing of the vault whose items are `items`,
// is a list of objects none of which copies a stored key. When ids repeat, an
// entry names more than one stored passkey.
inline bool holds_no_key(const JsonArray& listed, const JsonArray& items) {
  const std::vector<StoredPasskey> stored = stored_passkeys(items);
  return std::all_of(listed.begin(), listed.end(), [&](const JsonValue& entry) {
    return listing_check::entry_holds_no_key(entry, listing_check::named_by(entry, stored), stored);
  });
}

// Whether `assertion`, what passkey.providerAssert answered for the passkey
// `passkey_id` of the item `item_id` of the vault whose items are `items`, is
// an object that copies no stored key.
inline bool assertion_holds_no_key(const JsonValue& assertion, const JsonArray& items, std::string_view item_id,
                                   std::string_view passkey_id) {
  const std::vector<StoredPasskey> stored = stored_passkeys(items);
  return listing_check::entry_holds_no_key(assertion, listing_check::named_by(item_id, passkey_id, stored), stored);
}

}  // namespace tolvane::fuzz
