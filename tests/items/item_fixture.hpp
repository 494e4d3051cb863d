#pragma once
// Small documents, a fixed clock reading and a counting random source for the
// item service tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/document/validation.hpp"
#include "core/document/vault_plaintext.hpp"
#include "core/document_test_fixture.hpp"
#include "items/item_request.hpp"
#include "items/item_services.hpp"
#include "support/json/json_reader.hpp"
#include "support/json/json_writer.hpp"
#include "support/time.hpp"
#include "tests/items/counting_random.hpp"
#include "tests/support/no_reopening_bound.hpp"

namespace tolvane::items::testing {

using core::testing::json;
using core::testing::text_of;

// The identifier of draw n of a CountingRandom.
inline std::string uuid_of_draw(unsigned n) {
  char byte[3];
  std::snprintf(byte, sizeof byte, "%02x", n & 0xFF);
  std::string hex;
  for (int i = 0; i < 16; ++i) hex += byte;
  hex[12] = '4';
  static constexpr char kVariant[] = "89ab";
  hex[16] = kVariant[(n & 0xFF) >> 4 & 3];
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

inline constexpr std::string_view kNowText = "2026-03-04T05:06:07.089Z";
inline UtcDateTime fixed_now() { return *parse_rfc3339(kNowText); }
inline constexpr std::string_view kBefore = "2026-01-01T00:00:00.000Z";
inline const std::string kNow(kNowText);

// Item ids as the bulk operations take them.
inline std::vector<SecureString> ids(std::initializer_list<std::string_view> list) {
  std::vector<SecureString> out;
  for (auto id : list) out.emplace_back(id);
  return out;
}

// The affected item ids of a write, as JSON text.
inline std::string affected(const ItemsWrite& out) { return text_of(JsonValue(clone_array(out.affected_item_ids))); }

// The common members of a valid stored item.
inline std::string stored(std::string_view id, std::string_view rest = {}) {
  std::string item = R"({"id":")" + std::string(id) + R"(","name":"Item )" + std::string(id) +
                     R"(","createdAt":"2026-01-01T00:00:00.000Z","updatedAt":"2026-01-01T00:00:00.000Z")";
  if (!rest.empty()) item += "," + std::string(rest);
  return item + "}";
}

// The `history` member of an item holding `count` entries, each a valid
// snapshot of item "a".
inline std::string history_member(int count) {
  std::string entries;
  for (int i = 0; i < count; ++i) {
    entries += std::string(i ? "," : "") + R"({"id":"h)" + std::to_string(i) +
               R"(","capturedAt":"t","reason":"updated","item":{"id":"a","name":"n","createdAt":"t","updatedAt":"t"}})";
  }
  return R"("history":[)" + entries + "]";
}

// A document of the given items (a JSON array text) and settings.
inline core::TolvaneVaultPlaintext document_of(std::string_view items, std::string_view settings = "{}") {
  core::TolvaneVaultPlaintext d;
  d.version = 1;
  d.id = SecureString(std::string_view("vault"));
  d.created_at = SecureString(kBefore);
  d.updated_at = SecureString(kBefore);
  d.items = std::move(*json(items).as_array());
  d.settings = json(settings);
  return d;
}

inline const JsonValue& member_of(const JsonValue& value, std::string_view name) {
  static const JsonValue kMissing;
  const JsonValue* m = value.find(name);
  return m ? *m : kMissing;
}

inline std::string text_member(const JsonValue& value, std::string_view name) {
  const JsonValue* m = value.find(name);
  return m && m->is_string() ? std::string(m->as_string()->view()) : std::string("<absent>");
}

// The document reads back from its own text and still validates.
inline void expect_round_trip(const core::TolvaneVaultPlaintext& d) {
  SecureString text;
  core::write_vault_plaintext_json(d, text);
  auto back = core::parse_vault_plaintext(text.view());
  ASSERT_TRUE(back.ok());
  EXPECT_TRUE(core::validate_vault_model(*back).ok());
}

class ItemTest : public ::testing::Test {
 protected:
  CountingRandom random;
  ServiceContext request{fixed_now(), random, kNoReopeningBound};
};

}  // namespace tolvane::items::testing
