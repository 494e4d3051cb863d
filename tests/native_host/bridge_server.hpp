#pragma once
// An in-process stand-in for the desktop application on Linux: listens on the
// Unix socket a pipe path maps to and answers every connection by a Reply.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge_scenarios.hpp"

namespace tolvane::native_host::testing {

struct ServerTiming {
  std::chrono::milliseconds listen_after{0};  // the socket appears only after this
  std::chrono::milliseconds busy_for{0};      // the backlog is full this long
};

// Whether the server keeps each request it read; a benchmark's thousands of
// megabyte requests would otherwise pile up in memory.
enum class RequestLog { Kept, Dropped };

class BridgeServer {
 public:
  BridgeServer(std::string socket_path, Reply reply, ServerTiming timing = {}, RequestLog log = RequestLog::Kept);
  BridgeServer(const BridgeServer&) = delete;
  BridgeServer& operator=(const BridgeServer&) = delete;
  ~BridgeServer();

  // Request payloads received so far, one per connection (empty when the
  // client hung up before sending a frame); none with RequestLog::Dropped.
  std::vector<std::vector<std::uint8_t>> requests() const;
  int connections() const { return connections_.load(); }

 private:
  void serve();
  void answer(int fd);

  std::string socket_path_;
  Reply reply_;
  ServerTiming timing_;
  RequestLog log_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::vector<std::vector<std::uint8_t>> requests_;
  std::vector<int> held_open_;  // silent connections, closed at the end
  std::thread thread_;
};

// A fresh private directory, removed with everything in it at destruction.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace tolvane::native_host::testing
