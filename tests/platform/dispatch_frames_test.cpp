// The frames the dispatcher runs adapters in, driven with rows of their own:
// "open" work runs outside the table lock, and the unlocked merge comes back
// to its session only when nothing changed it meanwhile.
#include "platform/dispatch_frames.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "request_test_support.hpp"
#include "tests/support/no_reopening_bound.hpp"

namespace tolvane::platform {
namespace {

using namespace std::chrono_literals;
using namespace request_test;

constexpr auto kWait = 10s;

// A rendezvous of the "open" adapters: each waits until the other is inside
// too, then until the test lets them go.
struct OpenGate {
  std::mutex mutex;
  std::condition_variable changed;
  int inside = 0;
  bool released = false;
  bool overlapped = true;
} g_gate;

Result<SessionToOpen, ApiError> slow_open(EmptyPayload&, const ServiceContext&) {
  std::unique_lock lock(g_gate.mutex);
  ++g_gate.inside;
  g_gate.changed.notify_all();
  if (!g_gate.changed.wait_for(lock, kWait, [] { return g_gate.inside == 2; })) g_gate.overlapped = false;
  g_gate.changed.wait_for(lock, kWait, [] { return g_gate.released; });
  return fail(api_errors::wrong_credentials);
}

constexpr auto kSlowOpen = row<EmptyPayload, LockKind::open>("test.open", SaveReply::none, slow_open);

JsonValue empty_payload() { return JsonValue(JsonObject{}); }

// Whether `request` is answered within the wait, sent from a thread of its own
// (left behind if it hangs, so that a frame holding the lock fails the test
// instead of blocking it).
bool answered_in_time(std::string request, std::string* reply = nullptr) {
  auto promise = std::make_shared<std::promise<std::string>>();
  std::future<std::string> answer = promise->get_future();
  std::thread([promise, request = std::move(request)] { promise->set_value(send(request)); }).detach();
  if (answer.wait_for(kWait) != std::future_status::ready) return false;
  if (reply != nullptr) *reply = answer.get();
  return true;
}

class Frames : public request_test::EmptyTableTest {};

TEST_F(Frames, TwoOpenOperationsOverlapWhileAWholeOneAnswers) {
  const ServiceContext context{utc_now(), system_random_source(), kNoReopeningBound};
  auto run_open = [&] { return run_operation(kSlowOpen, empty_payload(), context); };
  auto first = std::async(std::launch::async, run_open);
  auto second = std::async(std::launch::async, run_open);
  {
    std::unique_lock lock(g_gate.mutex);
    ASSERT_TRUE(g_gate.changed.wait_for(lock, kWait, [] { return g_gate.inside == 2; }))
        << "the second open operation never started its work while the first was in it";
  }
  // Both are inside their work; a "whole" operation takes the lock and answers.
  std::string whole_reply;
  const bool whole_answered = answered_in_time(request_test::request("system.lockAll"), &whole_reply);
  {
    std::lock_guard lock(g_gate.mutex);
    g_gate.released = true;
  }
  g_gate.changed.notify_all();
  EXPECT_TRUE(whole_answered) << "system.lockAll waited for the open operations";
  EXPECT_EQ(whole_reply,
            R"({"protocolVersion":1,"requestId":"t-1","result":{"discardedDirtyCount":0,"lockedCount":0}})");
  EXPECT_EQ(first.get().error().code, api_errors::wrong_credentials.code);
  EXPECT_EQ(second.get().error().code, api_errors::wrong_credentials.code);
  EXPECT_TRUE(g_gate.overlapped);
}

// An "open" adapter's session is entered by the frame, which adds its handle.
Result<SessionToOpen, ApiError> open_test_vault(EmptyPayload&, const ServiceContext&) {
  JsonObject result;
  result.set("opened", true);
  return SessionToOpen{request_test::make_session("opened"), std::move(result)};
}

TEST_F(Frames, OpenEntersTheSessionAndAnswersItsHandle) {
  constexpr auto open_row = row<EmptyPayload, LockKind::open>("test.open", SaveReply::none, open_test_vault);
  auto result =
      run_operation(open_row, empty_payload(), ServiceContext{utc_now(), system_random_source(), kNoReopeningBound});
  ASSERT_TRUE(result.ok());
  const JsonObject* object = result.value().as_object();
  ASSERT_NE(object, nullptr);
  const JsonValue* handle = object->find("sessionHandle");
  ASSERT_NE(handle, nullptr);
  ASSERT_NE(handle->as_string(), nullptr);
  EXPECT_NE(lock_session_table().find(handle->as_string()->view()), nullptr);
}

// The unlocked merge: what happens to the session while the merge runs is set
// by the test through this function.
void (*g_during_merge)(std::string_view handle) = nullptr;
std::string g_merge_handle;
std::atomic<bool> g_merge_ran_unlocked{false};

Result<MergedDocument, ApiError> merge_one_item(ImportApplyPayload&, VaultDocument&& copy, const ServiceContext&) {
  // The table is free while the merge runs: another request can take it.
  g_merge_ran_unlocked = answered_in_time(request_test::request("vault.summary", R"({"sessionHandle":"x"})"));
  if (g_during_merge != nullptr) g_during_merge(g_merge_handle);
  copy.items.emplace_back(JsonObject{});
  return MergedDocument{std::move(copy), JsonObject{}, {}};
}

Result<JsonValue, ApiError> commit_merge(ImportApplyPayload&, MergedDocument&& merged, LockedCall& call) {
  Result<bool, ApiError> changed = commit_vault_revision(*call.session, std::move(merged.document));
  if (!changed) return fail(changed.error());
  merged.result.set("changed", changed.value());
  return JsonValue(std::move(merged.result));
}

constexpr auto kMergeRow = row<ImportApplyPayload, LockKind::unlocked_merge>(
    "test.merge", SaveReply::none, UnlockedMergeAdapter<ImportApplyPayload>{merge_one_item, commit_merge});

JsonValue merge_payload(std::string_view handle) {
  JsonObject payload;
  payload.set("sessionHandle", JsonValue(handle));
  payload.set("format", JsonValue("google-csv"));
  payload.set("sourceBase64", JsonValue(""));
  payload.set("reveal", JsonValue("userVisible"));
  return JsonValue(std::move(payload));
}

TEST_F(Frames, UnlockedMergeCommitsOnlyToTheSessionItLeft) {
  const struct {
    const char* what;
    void (*during_merge)(std::string_view handle);
    const char* answer;  // the error message, or nullptr for a commit
    std::uint64_t revision_after;
  } cases[] = {
      {"nothing happens meanwhile", nullptr, nullptr, 1},
      {"the session is locked meanwhile", [](std::string_view h) { lock_session_table().close(h); },
       "The vault was locked while importing", 0},
      {"another commit raises the revision meanwhile",
       [](std::string_view h) {
         SessionTableGuard table = lock_session_table();
         VaultSession* session = table.find(h);
         VaultDocument changed = clone_vault_document(session->document());
         changed.items.emplace_back(JsonObject{});
         ASSERT_TRUE(commit_vault_revision(*session, std::move(changed)).ok());
       },
       "The vault changed while importing; retry", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    lock_session_table().close_all();
    g_merge_handle = open_test_session();
    g_during_merge = c.during_merge;
    g_merge_ran_unlocked = false;
    auto result = run_operation(kMergeRow, merge_payload(g_merge_handle),
                                ServiceContext{utc_now(), system_random_source(), kNoReopeningBound});
    EXPECT_TRUE(g_merge_ran_unlocked);
    if (c.answer == nullptr) {
      EXPECT_TRUE(result.ok());
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().message, c.answer);
    }
    SessionTableGuard table = lock_session_table();
    const VaultSession* session = table.find(g_merge_handle);
    if (session != nullptr) {
      EXPECT_EQ(session->revision(), c.revision_after);
      // The merge adds one item; a refused merge leaves the other request's document.
      EXPECT_EQ(session->document().items.size(), 2u);
    }
  }
  g_during_merge = nullptr;
}

TEST_F(Frames, UnlockedMergeLooksItsSessionUpFirst) {
  auto result = run_operation(kMergeRow, merge_payload("no-such-session"),
                              ServiceContext{utc_now(), system_random_source(), kNoReopeningBound});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, api_errors::stale_session.message);
}

}  // namespace
}  // namespace tolvane::platform
