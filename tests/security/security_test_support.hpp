#pragma once
// Shared by the security analysis tests: JSON from text (as the autofill
// tests read it), documents from item lists.

#include <string>
#include <string_view>

#include "autofill_test_support.hpp"
#include "core/document/vault_plaintext.hpp"

namespace tolvane::security::testing {

using test::json;

inline std::string text_of(const JsonValue& value) { return test::to_text(value); }

// The value read back from its text: a report's issues, which it carries as
// written JSON, become values to look into.
inline JsonValue reread(const JsonValue& value) { return json(text_of(value)); }

// A document whose items and folders are the given JSON arrays.
inline core::TolvaneVaultPlaintext document(std::string_view items, std::string_view folders = "[]") {
  core::TolvaneVaultPlaintext doc;
  doc.version = 1;
  JsonValue parsed_items = json(items);
  JsonValue parsed_folders = json(folders);
  if (auto* a = parsed_items.as_array()) doc.items = std::move(*a);
  if (auto* a = parsed_folders.as_array()) doc.folders = std::move(*a);
  return doc;
}

}  // namespace tolvane::security::testing
