#pragma once
// Sessions over documents the tests write, and readers of the replies of the
// operations that hand a session's document to a service.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/document/vault_plaintext.hpp"
#include "platform/session_table.hpp"
#include "platform/vault_session.hpp"
#include "request_test_support.hpp"
#include "support/json/json_reader.hpp"
#include "support/json/json_writer.hpp"

namespace tolvane::platform::service_test {

// Creation and update stamps of the first instant of 2026.
inline constexpr std::string_view kNewYearStamps =
    R"("createdAt":"2026-01-01T00:00:00.000Z","updatedAt":"2026-01-01T00:00:00.000Z")";

// A session over a document with the items of `items_json` (an array).
inline std::string open_with(std::string_view items_json, std::string_view settings_json = "{}") {
  UnlockedVault unlocked = request_test::make_unlocked("vault-S");
  VaultDocument document;
  document.version = 1;
  document.id = SecureString(std::string_view("doc-S"));
  document.created_at = SecureString(std::string_view("2026-01-02T03:04:05.000Z"));
  document.updated_at = SecureString(std::string_view("2026-01-02T03:04:05.000Z"));
  auto settings = parse_json_value(settings_json);
  EXPECT_TRUE(settings.ok());
  if (settings.ok()) document.settings = std::move(settings.value());
  auto items = parse_json_value(items_json);
  EXPECT_TRUE(items.ok());
  if (JsonArray* array = items.value().as_array()) {
    for (JsonValue& item : *array) document.items.push_back(std::move(item));
  }
  auto handle = open_session(VaultSession(std::move(unlocked), std::move(document), std::nullopt, std::nullopt),
                             system_random_source());
  EXPECT_TRUE(handle.ok());
  return handle.ok() ? std::string(handle.value().view()) : std::string();
}

// The result member `name` of a success reply, as JSON text ("<none>" when absent).
inline std::string member(const std::string& reply, std::string_view name) {
  auto parsed = parse_json_value(reply);
  if (!parsed.ok()) return "<unparsed>";
  const JsonValue* result = parsed.value().find("result");
  const JsonValue* value = result != nullptr ? result->find(name) : nullptr;
  return value == nullptr ? "<none>" : std::string(to_json_text(*value).view());
}

inline std::string summary_member(const std::string& reply, std::string_view name) {
  auto parsed = parse_json_value(member(reply, "summary"));
  if (!parsed.ok()) return "<none>";
  const JsonValue* value = parsed.value().find(name);
  return value == nullptr ? "<none>" : std::string(to_json_text(*value).view());
}

using request_test::with_session;

inline std::uint64_t session_revision(const std::string& handle) {
  SessionTableGuard table = lock_session_table();
  const VaultSession* session = table.find(handle);
  return session == nullptr ? ~std::uint64_t{0} : session->revision();
}

// The session's document as JSON text ("<no session>" when it is gone).
inline std::string document_text(const std::string& handle) {
  SessionTableGuard table = lock_session_table();
  const VaultSession* session = table.find(handle);
  if (session == nullptr) return "<no session>";
  SecureString text;
  core::write_vault_plaintext_json(session->document(), text);
  return std::string(text.view());
}

// The revision noted with the session's tag-undo snapshot; none without one.
inline std::optional<std::uint64_t> tag_undo_revision(const std::string& handle) {
  SessionTableGuard table = lock_session_table();
  const VaultSession* session = table.find(handle);
  if (session == nullptr || session->tag_undo_snapshot() == nullptr) return std::nullopt;
  return session->tag_undo_revision();
}

}  // namespace tolvane::platform::service_test
