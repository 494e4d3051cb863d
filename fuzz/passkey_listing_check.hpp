#pragma once
// Whether a passkey listing, or an assertion of the provider, writes a stored
// private key.
//
// Each listing entry names the passkey it is written from by its `itemId` and
// `passkeyId`; an assertion is written from the passkey its request names. A
// text of the answer (a member's value or a member's name, at any depth)
// copies a key when it holds a run of 16 characters of one of the key's
// writings (or the whole writing, when it is shorter) that comes from the key.
// The writings of a key are its stored text and, when that reads as a key,
// its private scalar in lower- and upper-case hex and in standard base64.
//
// A run does not come from the key when the text it is written from holds it:
// for a value, the entry's own passkey's (or item's) member of that name; for
// a name, the name itself when it is one the provider writes on every entry.
// An rpId may hold a key's text, or even be that text, in a valid vault, but
// only the rpId of the same passkey excuses it. A text deeper inside a member
// is written from nothing stored.
//
// Nor does a run come from the key when the answer keeps it at the same place
// once the key is replaced by another that reads alike (key_alike): such a
// run is the answer's own, as when a stored key's text holds a piece of the
// signature an assertion writes. The operation is run again for that, once
// per key, and only when a run is not excused otherwise.
//
// Only writings of eight characters or more are looked for: a shorter one is
// none a listing could leak, and would be found by chance in any text.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "core/document/vault_passkey.hpp"
#include "core/document/vault_plaintext.hpp"
#include "support/codec.hpp"
#include "support/crypto/p256.hpp"
#include "support/json/json_value.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::fuzz {

// The answer of the operation under check on a vault; nothing when it
// refuses the vault.
using VaultOperation = std::function<std::optional<JsonValue>(const core::TolvaneVaultPlaintext&)>;

// A stored passkey with the item that holds it.
struct StoredPasskey {
  const JsonValue* item;
  core::VaultPasskeyRef passkey;
  // The key's private scalar in lower- and upper-case hex and in standard
  // base64; none when the key does not read as one.
  std::vector<SecureString> scalar_texts;
  // Where it is stored: the item's place in the items, the passkey's in the
  // item's `passkeys`.
  std::size_t item_index;
  std::size_t passkey_index;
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

// Another character of the same kind: letters of the same case, digits,
// '-' and '_', '+' and '/'. Any other character stays.
inline char other_of_its_kind(char c) {
  if (c >= 'a' && c <= 'z') return static_cast<char>('a' + (c - 'a' + 13) % 26);
  if (c >= 'A' && c <= 'Z') return static_cast<char>('A' + (c - 'A' + 13) % 26);
  if (c >= '0' && c <= '9') return static_cast<char>('0' + (c - '0' + 5) % 10);
  if (c == '-' || c == '_') return c == '-' ? '_' : '-';
  if (c == '+' || c == '/') return c == '+' ? '/' : '+';
  return c;
}

// `document`, a PKCS#8 document that reads as a key, with every byte of its
// scalar changed, where that is still a key; nothing when no change tried is.
inline std::optional<SecureBytes> with_other_scalar(const SecureBytes& document, ByteSpan scalar) {
  static constexpr std::array<std::uint8_t, 3> kMasks = {0x55, 0xAA, 0x33};
  for (const std::uint8_t mask : kMasks) {
    SecureBytes other(scalar.begin(), scalar.end());
    for (std::uint8_t& b : other) b = static_cast<std::uint8_t>(b ^ mask);
    SecureBytes changed = document.clone();
    for (auto at = changed.begin();
         (at = std::search(at, changed.end(), scalar.begin(), scalar.end())) != changed.end();) {
      at = std::copy(other.begin(), other.end(), at);
    }
    if (crypto::parse_p256_private_key(ByteSpan(changed.data(), changed.size())).ok()) return changed;
  }
  return std::nullopt;
}

}  // namespace listing_check

// A key text that reads as `key` does, of the same length and alphabet, that
// differs from it wherever the key could be copied from: for a text that
// reads as a key, the same document with another scalar; for any other text,
// every letter and digit (and '-', '_', '+', '/') changed for another of its
// kind.
inline SecureString key_alike(std::string_view key) {
  if (const std::optional<SecureBytes> document = base64url_decode(key)) {
    const auto read = crypto::parse_p256_private_key(ByteSpan(document->data(), document->size()));
    if (read.ok()) {
      if (auto changed = listing_check::with_other_scalar(*document, read->scalar())) {
        return base64url_encode_secret(ByteSpan(changed->data(), changed->size()));
      }
    }
  }
  SecureString out(key);
  for (char& c : out) c = listing_check::other_of_its_kind(c);
  return out;
}

// Every passkey that reads, of every item with a `passkeys` array, in the
// trash or not.
inline std::vector<StoredPasskey> stored_passkeys(const JsonArray& items) {
  std::vector<StoredPasskey> out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const JsonValue* passkeys = items[i].find("passkeys");
    const JsonArray* list = passkeys ? passkeys->as_array() : nullptr;
    if (!list) continue;
    for (std::size_t j = 0; j < list->size(); ++j) {
      if (auto p = core::read_vault_passkey_ref((*list)[j]); p.ok()) {
        out.push_back({&items[i], *p, listing_check::scalar_texts_of(p->key), i, j});
      }
    }
  }
  return out;
}

// `vault` with the key of `stored`, one of its passkeys, replaced by one
// alike.
inline core::TolvaneVaultPlaintext with_key_alike(const core::TolvaneVaultPlaintext& vault,
                                                  const StoredPasskey& stored) {
  core::TolvaneVaultPlaintext out;
  out.version = vault.version;
  out.id = vault.id.clone();
  out.created_at = vault.created_at.clone();
  out.updated_at = vault.updated_at.clone();
  out.items = clone_array(vault.items);
  out.folders = clone_array(vault.folders);
  out.settings = vault.settings.clone();
  JsonValue& element = (*out.items[stored.item_index].as_object()->find("passkeys")->as_array())[stored.passkey_index];
  JsonValue replaced(key_alike(stored.passkey.key));
  if (JsonObject* members = element.as_object()) {
    members->set("key", std::move(replaced));
  } else {
    (*element.as_array())[*core::match_vault_passkey_field("key")] = std::move(replaced);
  }
  return out;
}

namespace listing_check {

inline constexpr std::size_t kShortestKey = 8;
inline constexpr std::size_t kRun = 16;

// The way from an answer to a value inside it: an element's index or a
// member's name at each step.
using Path = std::vector<std::variant<std::size_t, std::string_view>>;

// Where a text of an answer lies: the value at `path`, or, with `name`, that
// member name of the object at `path`.
struct Place {
  const Path& path;
  std::optional<std::string_view> name;
};

inline const JsonValue* value_at(const JsonValue& answer, const Path& path) {
  const JsonValue* at = &answer;
  for (const auto& step : path) {
    if (const std::size_t* index = std::get_if<std::size_t>(&step)) {
      const JsonArray* elements = at->as_array();
      if (!elements || *index >= elements->size()) return nullptr;
      at = &(*elements)[*index];
    } else {
      at = at->find(std::get<std::string_view>(step));
      if (!at) return nullptr;
    }
  }
  return at;
}

// Whether `answer` holds `piece` at `place`: a text there that holds it, or
// the same member name.
inline bool holds_at(const JsonValue* answer, const Place& place, std::string_view piece) {
  const JsonValue* at = answer ? value_at(*answer, place.path) : nullptr;
  if (!at) return false;
  if (place.name) return at->find(*place.name) != nullptr;
  const SecureString* text = at->as_string();
  return text && text->view().find(piece) != std::string_view::npos;
}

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

// Judges the texts of one answer of `operation` on `vault`: which runs of a
// stored key's writings in them come from the key.
class KeyCopies {
 public:
  KeyCopies(const core::TolvaneVaultPlaintext& vault, const VaultOperation& operation)
      : vault_(vault), operation_(operation), stored_(stored_passkeys(vault.items)), alike_(stored_.size()) {}

  const std::vector<StoredPasskey>& stored() const { return stored_; }

  // Whether `text`, at `place` in the answer, holds a run of a stored key's
  // writing that `source`, the text it is written from (none for a text
  // written from nothing stored), does not hold, and that the answer loses
  // there when that key is replaced by one alike.
  bool copies_a_key(std::string_view text, std::optional<std::string_view> source, const Place& place) {
    for (std::size_t k = 0; k < stored_.size(); ++k) {
      const StoredPasskey& s = stored_[k];
      if (copies_a_run(text, source, place, k, s.passkey.key)) return true;
      for (const SecureString& writing : s.scalar_texts) {
        if (copies_a_run(text, source, place, k, writing.view())) return true;
      }
    }
    return false;
  }

 private:
  // Whether `text` holds a run of `writing`, a writing of stored key `k`
  // (16 characters, or all of a shorter writing), that comes from the key.
  bool copies_a_run(std::string_view text, std::optional<std::string_view> source, const Place& place, std::size_t k,
                    std::string_view writing) {
    if (writing.size() < kShortestKey) return false;
    const std::size_t run = std::min(writing.size(), kRun);
    for (std::size_t at = 0; text.size() >= run && at + run <= writing.size(); ++at) {
      const std::string_view piece = writing.substr(at, run);
      if (text.find(piece) == std::string_view::npos) continue;
      if (source && source->find(piece) != std::string_view::npos) continue;
      if (!holds_at(answer_with_key_alike(k), place, piece)) return true;
    }
    return false;
  }

  // The answer on the vault with stored key `k` replaced by one alike;
  // null when the operation refuses that vault.
  const JsonValue* answer_with_key_alike(std::size_t k) {
    if (!alike_[k]) alike_[k] = operation_(with_key_alike(vault_, stored_[k]));
    return *alike_[k] ? &**alike_[k] : nullptr;
  }

  const core::TolvaneVaultPlaintext& vault_;
  const VaultOperation& operation_;
  std::vector<StoredPasskey> stored_;
  std::vector<std::optional<std::optional<JsonValue>>> alike_;
};

// Whether any text inside `value`, at `path` below an entry's top level (a
// member's value or a member's name there), copies a stored key.
inline bool copies_a_key_within(const JsonValue& value, Path& path, KeyCopies& copies) {
  if (const JsonArray* elements = value.as_array()) {
    for (std::size_t i = 0; i < elements->size(); ++i) {
      path.emplace_back(i);
      const bool copied = copies_a_key_within((*elements)[i], path, copies);
      path.pop_back();
      if (copied) return true;
    }
    return false;
  }
  if (const JsonObject* members = value.as_object()) {
    for (const JsonObject::Member& m : *members) {
      if (copies.copies_a_key(m.first.view(), std::nullopt, Place{path, m.first.view()})) return true;
      path.emplace_back(m.first.view());
      const bool copied = copies_a_key_within(m.second, path, copies);
      path.pop_back();
      if (copied) return true;
    }
    return false;
  }
  const SecureString* text = value.as_string();
  return text && copies.copies_a_key(text->view(), std::nullopt, Place{path, std::nullopt});
}

// Whether a text of `entry`, the object at `path` in the answer, copies a
// stored key, when `own` (null for none) is the passkey the entry is written
// from.
inline bool entry_copies_a_key(const JsonObject& entry, const StoredPasskey* own, Path& path, KeyCopies& copies) {
  for (const JsonObject::Member& m : entry) {
    const std::string_view name = m.first.view();
    const std::optional<std::string_view> name_source =
        is_written_name(name) ? std::optional<std::string_view>(name) : std::nullopt;
    if (copies.copies_a_key(name, name_source, Place{path, name})) return true;
    path.emplace_back(name);
    bool copied = false;
    if (const SecureString* text = m.second.as_string()) {
      copied = copies.copies_a_key(text->view(), own ? source_of(name, *own) : std::nullopt, Place{path, std::nullopt});
    } else {
      copied = copies_a_key_within(m.second, path, copies);
    }
    path.pop_back();
    if (copied) return true;
  }
  return false;
}

// Whether `entry`, the value at `path` in the answer, is an object that
// copies no stored key, when `own` are the passkeys it may be written from
// (none: from nothing stored). With more than one, it passes when one of them
// is a source of all its texts.
inline bool entry_holds_no_key(const JsonValue& entry, const std::vector<const StoredPasskey*>& own, Path& path,
                               KeyCopies& copies) {
  const JsonObject* members = entry.as_object();
  if (!members) return false;
  if (own.empty()) return !entry_copies_a_key(*members, nullptr, path, copies);
  return std::any_of(own.begin(), own.end(),
                     [&](const StoredPasskey* s) { return !entry_copies_a_key(*members, s, path, copies); });
}

}  // namespace listing_check

// Whether the answer of `listing`, a passkey listing, on `vault` is a list of
// objects none of which copies a stored key; true when the listing refuses
// the vault. When ids repeat, an entry names more than one stored passkey.
inline bool listing_holds_no_key(const core::TolvaneVaultPlaintext& vault, const VaultOperation& listing) {
  const std::optional<JsonValue> answer = listing(vault);
  if (!answer) return true;
  const JsonArray* listed = answer->as_array();
  if (!listed) return false;
  listing_check::KeyCopies copies(vault, listing);
  listing_check::Path path;
  for (std::size_t i = 0; i < listed->size(); ++i) {
    path.clear();
    path.emplace_back(i);
    const JsonValue& entry = (*listed)[i];
    if (!listing_check::entry_holds_no_key(entry, listing_check::named_by(entry, copies.stored()), path, copies)) {
      return false;
    }
  }
  return true;
}

// Whether the answer of `assertion`, passkey.providerAssert for the passkey
// `passkey_id` of the item `item_id`, on `vault` is an object that copies no
// stored key; true when it refuses the vault.
inline bool assertion_holds_no_key(const core::TolvaneVaultPlaintext& vault, std::string_view item_id,
                                   std::string_view passkey_id, const VaultOperation& assertion) {
  const std::optional<JsonValue> answer = assertion(vault);
  if (!answer) return true;
  listing_check::KeyCopies copies(vault, assertion);
  listing_check::Path path;
  return listing_check::entry_holds_no_key(*answer, listing_check::named_by(item_id, passkey_id, copies.stored()), path,
                                           copies);
}

}  // namespace tolvane::fuzz
