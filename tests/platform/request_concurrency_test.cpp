// Many threads at once through the exported function: session operations that
// hold the table lock, sessions opened and closed, and requests that take no
// lock, which must keep answering throughout. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "request_test_support.hpp"

namespace tolvane::platform {
namespace {

using namespace request_test;

bool starts_with(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

TEST(RequestConcurrency, MixedRequestsFromManyThreads) {
  lock_session_table().close_all();
  constexpr int kMixedThreads = 6;
  constexpr int kLockFreeThreads = 2;
  constexpr int kRounds = 150;
  std::atomic<int> wrong{0};
  std::atomic<int> lock_free_answers{0};
  std::atomic<bool> stop{false};

  auto lock_free_round = [&] {
    const std::string info = send(request("system.info"));
    const std::string refused = send(request("deviceEnrollment.unlock"));
    const std::string broken = send("{");
    const std::string code = send(request(
        "totp.generateRaw", R"({"totp":{"secret":"GEZDGNBVGY3TQOJQ"},"atUnixSeconds":59,"reveal":"userVisible"})"));
    const std::string pin =
        send(request("generator.generate", R"({"options":{"generatorType":"pin","length":6},"reveal":"userVisible"})"));
    if (code.find(R"("code":")") == std::string::npos || pin.find(R"("password":")") == std::string::npos) ++wrong;
    if (!starts_with(info, R"({"protocolVersion":1,"requestId":"t-1","result":{"deviceIdentityStorage")") ||
        refused.find("user_verification_required") == std::string::npos ||
        broken.find("invalid_request") == std::string::npos)
      ++wrong;
    ++lock_free_answers;
  };

  auto mixed = [&](int id) {
    for (int round = 0; round < kRounds; ++round) {
      switch ((id + round) % 4) {
        case 0: {  // a session of our own: open, read, lock
          auto opened = open_session(request_test::make_session("v" + std::to_string(id)), system_random_source());
          if (!opened.ok()) break;  // 32 open at once is possible only in theory here
          const std::string handle(opened.value().view());
          const std::string payload = R"({"sessionHandle":")" + handle + R"(","discardChanges":true})";
          const std::string summary = send(request("vault.summary", R"({"sessionHandle":")" + handle + R"("})"));
          const std::string locked = send(request("vault.lock", payload));
          // Another thread's system.lockAll may have closed it in between.
          const bool ok = (starts_with(summary, R"({"protocolVersion":1,"requestId":"t-1","result":{"createdAt")") ||
                           summary.find("stale_session") != std::string::npos) &&
                          (locked == R"({"protocolVersion":1,"requestId":"t-1","result":{"locked":true}})" ||
                           locked.find("stale_session") != std::string::npos);
          if (!ok) ++wrong;
          break;
        }
        case 1:
          if (!starts_with(send(request("system.lockAll")), R"({"protocolVersion":1,"requestId":"t-1","result":)"))
            ++wrong;
          break;
        case 2:
          if (send(request("vault.summary", R"({"sessionHandle":"unknown"})")).find("stale_session") ==
              std::string::npos)
            ++wrong;
          break;
        default: lock_free_round();
      }
    }
  };

  std::vector<std::thread> lock_free;
  for (int i = 0; i < kLockFreeThreads; ++i) {
    lock_free.emplace_back([&] {
      while (!stop.load()) lock_free_round();
    });
  }
  std::vector<std::thread> threads;
  for (int id = 0; id < kMixedThreads; ++id) threads.emplace_back(mixed, id);

  // While the others run, this thread holds the table lock for a while: the
  // lock-free requests of the other threads keep being answered meanwhile.
  {
    SessionTableGuard held = lock_session_table();
    const int before = lock_free_answers.load();
    for (int spins = 0; spins < 20000 && lock_free_answers.load() < before + 3; ++spins) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_GE(lock_free_answers.load(), before + 3) << "lock-free requests stalled behind the table lock";
  }

  for (std::thread& t : threads) t.join();
  stop = true;
  for (std::thread& t : lock_free) t.join();
  EXPECT_EQ(wrong.load(), 0);
  lock_session_table().close_all();
}

// vault.unlock derives its key without the table lock: another session's
// summary keeps answering promptly while an unlock runs its Argon2.
TEST(RequestConcurrency, SummaryAnswersDuringAnUnlock) {
  using Clock = std::chrono::steady_clock;
  lock_session_table().close_all();
  // One lane of 256 MiB: a derivation of a good fraction of a second.
  VaultDocument document;
  document.version = 1;
  document.id = SecureString(std::string_view("doc-slow"));
  document.created_at = SecureString(std::string_view("2026-01-02T03:04:05.000Z"));
  document.updated_at = document.created_at.clone();
  auto slow =
      core::detail::create_vault_v3_with({3, 262'144, 1, 19}, document, as_bytes(std::string_view("pw")), std::nullopt,
                                         std::nullopt, kLibraryReopeningBound, system_random_source());
  ASSERT_TRUE(slow.ok());
  SecureString vault;
  core::write_vault_file_v3_json(slow->file, vault);
  const std::string unlock = request(
      "vault.unlock", R"({"encryptedVault":)" + request_test::json_literal(vault.view()) + R"(,"password":"pw"})");
  const std::string summary = request("vault.summary", request_test::with_session(request_test::open_test_session()));

  std::atomic<bool> done{false};
  Clock::time_point started, finished;
  std::string unlocked;
  std::thread unlocker([&] {
    started = Clock::now();
    unlocked = send(unlock);
    finished = Clock::now();
    done = true;
  });
  struct Answer {
    Clock::time_point sent, answered;
    bool ok;
  };
  std::vector<Answer> answers;
  while (!done.load()) {
    const Clock::time_point sent = Clock::now();
    const bool ok = starts_with(send(summary), R"({"protocolVersion":1,"requestId":"t-1","result":{"createdAt")");
    answers.push_back({sent, Clock::now(), ok});
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  unlocker.join();
  EXPECT_NE(unlocked.find("sessionHandle"), std::string::npos) << unlocked;
  const auto unlock_time = finished - started;
  int during = 0;
  Clock::duration longest{};
  for (const Answer& a : answers) {
    EXPECT_TRUE(a.ok);
    if (a.sent >= started && a.answered <= finished) ++during;
    longest = std::max(longest, a.answered - a.sent);
  }
  EXPECT_GE(during, 5) << "of " << answers.size();
  // An unlock that held the lock through its derivation would keep one
  // summary waiting for most of it.
  EXPECT_LT(longest * 4, unlock_time) << std::chrono::duration<double>(longest).count() << " s of "
                                      << std::chrono::duration<double>(unlock_time).count() << " s";
  lock_session_table().close_all();
}

}  // namespace
}  // namespace tolvane::platform
