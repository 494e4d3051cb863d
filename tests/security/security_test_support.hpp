#pragma once
// Shared by the security tests: JSON from text, documents from item lists.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/document/vault_plaintext.hpp"
#include "support/json/json_reader.hpp"
#include "support/json/json_writer.hpp"

namespace tolvane::security::testing {

inline JsonValue json(std::string_view text) {
  auto value = parse_json_value(text);
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? std::move(value).value() : JsonValue();
}

inline std::string text_of(const JsonValue& value) { return std::string(to_json_text(value).view()); }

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
