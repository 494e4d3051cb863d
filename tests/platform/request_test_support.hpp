#pragma once
// Helpers shared by the request interface tests.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/document/vault_plaintext.hpp"
#include "core/vault_file/file_v3.hpp"
#include "platform/request_hooks.hpp"
#include "platform/session_table.hpp"
#include "platform/tolvane_platform.h"
#include "platform/vault_session.hpp"
#include "support/json/json_reader.hpp"
#include "support/json/json_writer.hpp"
#include "support/random_source.hpp"
#include "support/reopening_bound.hpp"
#include "tests/platform/test_vault.hpp"
#include "tests/probe/released_memory.hpp"
#include "tests/support/failing_random.hpp"

namespace tolvane::platform::request_test {

using tolvane::testing::FailingRandom;
using tolvane::testing::RecordingRandom;

// Installs `hooks` for the requests of this thread while it lives; the hooks
// installed before come back afterwards.
class InstalledHooks {
 public:
  explicit InstalledHooks(RequestHooks& hooks) noexcept : previous_(installed_request_hooks()) {
    install_request_hooks(&hooks);
  }
  ~InstalledHooks() { install_request_hooks(previous_); }
  InstalledHooks(const InstalledHooks&) = delete;
  InstalledHooks& operator=(const InstalledHooks&) = delete;

 private:
  RequestHooks* previous_;
};

// Hooks that hand the requests `source` as their random source (for every
// service draw, handle and save token) and change nothing else.
class RandomSourceHooks final : public RequestHooks {
 public:
  explicit RandomSourceHooks(RandomSource& source) noexcept : source_(source) {}
  RandomSource& random() noexcept override { return source_; }

 private:
  RandomSource& source_;
};

// While they live, the requests of this thread hand out vault files up to
// `bound` instead of the library's own bound.
class ReopeningBoundHooks final : public RequestHooks {
 public:
  explicit ReopeningBoundHooks(ReopeningBound bound) noexcept : bound_(bound), installed_(*this) {}
  ReopeningBound reopening_bound() noexcept override { return bound_; }

 private:
  const ReopeningBound bound_;
  InstalledHooks installed_;
};

// Sends `request` through the exported function and returns the reply text
// ("<null>" for a NULL reply), freeing the library's buffer.
inline std::string send(std::string_view request) {
  char* reply = tolvane_native_request_json(reinterpret_cast<const std::uint8_t*>(request.data()), request.size());
  std::string text = reply == nullptr ? std::string("<null>") : std::string(reply);
  tolvane_native_string_free(reply);
  return text;
}

// `send` for a request or a reply that carries a secret a probe looks for:
// the request is built by the caller in zeroing storage and the reply is kept
// only there (the library wipes its own buffer), so no plain copy is left in
// the test's memory, where it could come back as stale bytes in a block that
// a probed request allocates and releases.
inline SecureString send_secret(std::string_view request) {
  char* reply = tolvane_native_request_json(reinterpret_cast<const std::uint8_t*>(request.data()), request.size());
  SecureString text(std::string_view(reply == nullptr ? "<null>" : reply));
  tolvane_native_string_free(reply);
  return text;
}

// A request sent with `random` as its random source while the memory it
// releases is watched. Only an error reply is kept: it carries nothing secret,
// so it may outlive the probe.
struct WatchedReply {
  std::optional<std::string> error;
  tolvane::testing::ReleasedBytes released;
};

inline WatchedReply send_watched(const std::string& request, RandomSource& random) {
  std::optional<std::string> error;
  tolvane::testing::ReleasedBytes released = tolvane::testing::released_during([&] {
    RandomSourceHooks hooks(random);
    InstalledHooks installed(hooks);
    char* raw = tolvane_native_request_json(reinterpret_cast<const std::uint8_t*>(request.data()), request.size());
    if (raw != nullptr && std::strstr(raw, "\"error\"") != nullptr) error.emplace(raw);
    tolvane_native_string_free(raw);
  });
  return {std::move(error), std::move(released)};
}

// What a failed request must leave alone of a session: its revision, pending
// save token, document, vault file and device. In zeroing storage, for a test
// that probes released memory for the document's texts.
inline SecureString secure_session_snapshot(const VaultSession& session) {
  SecureString out(std::string_view(std::to_string(session.revision()) + " " +
                                    std::to_string(session.has_pending_save_token()) + "\n"));
  core::write_vault_plaintext_json(session.document(), out);
  out += '\n';
  core::write_vault_file_v3_json(session.unlocked().file, out);
  out += '\n';
  out += session.unlocked().device_identity.device_id;
  return out;
}

inline std::string session_snapshot(const VaultSession& session) {
  return std::string(secure_session_snapshot(session).view());
}

// The exact text of an error reply.
inline std::string error_reply(std::string_view code, std::string_view message, std::string_view request_id) {
  return std::string(R"({"error":{"code":")") + std::string(code) + R"(","message":")" + std::string(message) +
         R"("},"protocolVersion":1,"requestId":")" + std::string(request_id) + R"("})";
}

// Error replies to request "t-1" that tests of many operations expect.
inline const std::string kStale = error_reply("stale_session", "The vault session is locked or unavailable", "t-1");
inline const std::string kInvalidData = error_reply("invalid_input", "The request contains invalid data", "t-1");
inline const std::string kBadKeyfile = error_reply("invalid_keyfile", "The keyfile is invalid", "t-1");

// A request envelope in object form.
inline std::string request(std::string_view operation, std::string_view payload = {},
                           std::string_view request_id = "t-1") {
  std::string text = R"({"protocolVersion":1,"requestId":")" + std::string(request_id) + R"(","operation":")" +
                     std::string(operation) + '"';
  if (!payload.empty()) text += R"(,"payload":)" + std::string(payload);
  return text + "}";
}

// A session payload: the handle, then `rest` (members without braces).
inline std::string with_session(std::string_view handle, std::string_view rest = {}) {
  return R"({"sessionHandle":")" + std::string(handle) + "\"" + (rest.empty() ? "" : ",") + std::string(rest) + "}";
}

// What a failed request must leave alone: the summary, revision, pending
// token, document and vault file of the session.
inline std::string session_state(const std::string& handle) {
  std::string state = send(request("vault.summary", with_session(handle)));
  SessionTableGuard table = lock_session_table();
  const VaultSession* session = table.find(handle);
  if (session == nullptr) return state + "\n<gone>";
  return state + "\n" + session_snapshot(*session);
}

// The revision id of each record of the session's vault file, by record id.
inline std::map<std::string, std::string> record_revisions(const std::string& handle) {
  std::map<std::string, std::string> out;
  SessionTableGuard table = lock_session_table();
  if (const VaultSession* session = table.find(handle)) {
    for (const core::RecordRevisionV3& r : session->unlocked().file.records) {
      out.emplace(std::string(r.record_id.view()), std::string(r.revision_id.view()));
    }
  }
  return out;
}

// The records of `after` that `before` lacks or holds at another revision:
// the ones sealed in between.
inline std::set<std::string> sealed_between(const std::map<std::string, std::string>& before,
                                            const std::map<std::string, std::string>& after) {
  std::set<std::string> sealed;
  for (const auto& [record, revision] : after) {
    const auto was = before.find(record);
    if (was == before.end() || was->second != revision) sealed.insert(record);
  }
  return sealed;
}

// A small document with two items, a folder and settings, as vault.create takes it.
inline std::string two_item_document() {
  const std::string stamps = R"("createdAt":"2026-01-02T03:04:05.000Z","updatedAt":"2026-01-02T03:04:05.000Z")";
  return R"({"version":1,"id":"doc-1",)" + stamps + R"(,"items":[{"id":"i1","name":"Mail \u00e9",)" + stamps +
         R"(,"username":"me@example.test","tags":["work"]},{"id":"i2","name":"Bank",)" + stamps +
         R"(}],"folders":[{"id":"f1","name":"F",)" + stamps +
         R"(}],"settings":{"recovery":{"trashRetentionDays":30}}})";
}

// The `result` member of a reply (a failure when there is none).
// Renames the session's item "i1" to `name` with no plain copy of the name
// left in the test's memory (the request and its reply in zeroing storage).
inline void rename_i1_wiped(std::string_view handle, std::string_view name) {
  SecureString text(std::string_view(R"({"protocolVersion":1,"requestId":"t-1","operation":"item.update",)"));
  text += R"("payload":{"sessionHandle":")";
  text += handle;
  text += R"(","itemId":"i1","item":{"name":")";
  text += name;
  text += "\"}}}";
  EXPECT_EQ(send_secret(text.view()).view().find("\"error\""), std::string_view::npos);
}

inline JsonValue result_of(const std::string& reply) {
  auto value = parse_json_value(reply);
  EXPECT_TRUE(value.ok()) << reply;
  if (!value.ok() || value->find("result") == nullptr) {
    ADD_FAILURE() << reply;
    return JsonValue();
  }
  return value->find("result")->clone();
}

// The text member `name` of `value`, or "<absent>".
inline std::string text_member(const JsonValue& value, std::string_view name) {
  const JsonValue* member = value.find(name);
  const SecureString* text = member ? member->as_string() : nullptr;
  return text ? std::string(text->view()) : std::string("<absent>");
}

// A JSON string literal of `text` (the test texts need no escapes but quotes).
inline std::string json_literal(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

// A session over `vault` (password "pw"), unlocked through the export: its
// handle.
inline std::string unlock_handle(std::string_view vault) {
  return text_member(
      result_of(send(request("vault.unlock", R"({"encryptedVault":)" + json_literal(vault) + R"(,"password":"pw"})"))),
      "sessionHandle");
}

// The text vault.prepareSave hands out for the session.
inline std::string saved_text(const std::string& handle) {
  return text_member(result_of(send(request("vault.prepareSave", with_session(handle)))), "encryptedVault");
}

// A JSON value's compact text.
inline std::string compact(const JsonValue& value) { return std::string(to_json_text(value).view()); }

// A session over a small document, as the vault cryptography would hand it.
inline VaultSession make_session(std::string_view vault_id = "vault-A",
                                 std::optional<std::uint64_t> persisted_revision = std::nullopt) {
  UnlockedVault unlocked = make_unlocked(vault_id);
  VaultDocument document;
  document.version = 1;
  document.id = SecureString(std::string_view("doc-1"));
  document.created_at = SecureString(std::string_view("2026-01-02T03:04:05.000Z"));
  document.updated_at = SecureString(std::string_view("2026-01-02T03:04:05.000Z"));
  document.items.emplace_back(JsonObject{});
  return VaultSession(std::move(unlocked), std::move(document), persisted_revision, std::nullopt);
}

inline std::string open_test_session(std::string_view vault_id = "vault-A",
                                     std::optional<std::uint64_t> persisted_revision = std::nullopt) {
  auto handle = open_session(make_session(vault_id, persisted_revision), system_random_source());
  EXPECT_TRUE(handle.ok());
  return handle.ok() ? std::string(handle.value().view()) : std::string();
}

inline std::size_t open_session_count() { return lock_session_table().size(); }

// Every test starts and ends with an empty table.
class EmptyTableTest : public ::testing::Test {
 protected:
  void SetUp() override { lock_session_table().close_all(); }
  void TearDown() override { lock_session_table().close_all(); }
};

}  // namespace tolvane::platform::request_test
