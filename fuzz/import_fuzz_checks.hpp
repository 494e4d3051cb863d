#pragma once
// What the import fuzz targets check of the items a reader makes: each
// passes the vault's item rules, except that a one-time-code secret may grow
// past its limit when upper-casing lengthens it ("ß" becomes "SS"), which the
// import allows; such an item passes the rules without its one-time codes.

#include <cstdlib>

#include "core/document/text_checks.hpp"
#include "core/document/validation.hpp"
#include "support/json/json_value.hpp"
#include "support/text.hpp"

namespace tolvane::fuzz {

inline void check(bool condition) {
  if (!condition) std::abort();
}

// A one-time-code entry the import made: it passes the entry rules, or its
// normalised secret is longer than the stored limit.
inline void check_imported_totp(const JsonValue& entry) {
  if (core::check_totp_config(entry).ok()) return;
  const JsonValue* secret = entry.find("secret");
  check(secret != nullptr && secret->is_string() &&
        utf16_length(secret->as_string()->view()) > core::kMaxTotpSecretUnits);
}

inline void check_imported_item(const JsonValue& item) {
  if (core::check_vault_item(item, true).ok()) return;
  const JsonValue* totp = item.find("totp");
  check(totp != nullptr);
  check_imported_totp(*totp);
  JsonValue without = item.clone();
  without.as_object()->erase("totp");
  without.as_object()->erase("totps");
  check(core::check_vault_item(without, true).ok());
}

}  // namespace tolvane::fuzz
