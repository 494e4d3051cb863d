#pragma once
// Helpers of the import request tests: the request itself, and an import sent
// from a thread of its own with its merge held while the test acts.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "platform/request_hooks.hpp"
#include "request_test_support.hpp"
#include "support/codec.hpp"

namespace tolvane::platform::import_test {

// The items of the vault the import tests start from: one login.
constexpr std::string_view kStored =
    R"([{"id":"stored-1","type":"login","name":"Mail","url":"https://mail.example.com/","username":"alice",)"
    R"("password":"same","createdAt":"2026-01-01T00:00:00.000Z","updatedAt":"2026-01-01T00:00:00.000Z"}])";

// An import.apply request of `source` in `format` into the session `handle`.
inline std::string import_request(const std::string& handle, std::string_view format, std::string_view source) {
  const std::string base64 =
      base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(source.data()), source.size()));
  return request_test::request(
      "import.apply",
      request_test::with_session(handle, R"("format":")" + std::string(format) + R"(","sourceBase64":")" + base64 +
                                             R"(","reveal":"userVisible")"));
}

// Holds the import's merge, outside the lock, until the test lets it go.
class HeldMerge final : public RequestHooks {
 public:
  void merging_unlocked() noexcept override {
    std::unique_lock lock(mutex_);
    reached_ = true;
    signal_.notify_all();
    signal_.wait(lock, [this] { return released_; });
  }

  // False when the import never reached its merge.
  bool wait_until_held() {
    std::unique_lock lock(mutex_);
    return signal_.wait_for(lock, std::chrono::seconds(60), [this] { return reached_; });
  }

  void release() {
    const std::lock_guard lock(mutex_);
    released_ = true;
    signal_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable signal_;
  bool reached_ = false;
  bool released_ = false;
};

// Sends `import` through `sender` from a thread of its own, runs `meanwhile`
// on this thread while the import's merge is held, and returns the import's
// reply.
inline std::string import_while(const std::string& import, const std::function<void()>& meanwhile,
                                const std::function<std::string(const std::string&)>& sender = request_test::send) {
  HeldMerge hold;
  std::string reply;
  std::thread importer([&] {
    request_test::InstalledHooks installed(hold);
    reply = sender(import);
  });
  if (hold.wait_until_held()) {
    meanwhile();
  } else {
    ADD_FAILURE() << "the import never reached its merge";
  }
  hold.release();
  importer.join();
  return reply;
}

}  // namespace tolvane::platform::import_test
