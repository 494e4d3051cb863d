// Linux stand-in for the native host's process services: descriptors 0 and 1 as
// they are, and thread names through pthread.
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "support/os/host_process.hpp"

namespace tolvane::os {

void prepare_standard_streams() noexcept { std::signal(SIGPIPE, SIG_IGN); }

bool read_standard_input(std::span<std::uint8_t> bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t got = ::read(STDIN_FILENO, bytes.data(), bytes.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(got));
  }
  return true;
}

bool write_standard_output(std::span<const std::uint8_t> bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t put = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(put));
  }
  return true;
}

void name_current_thread(const char* name) noexcept {
  // Linux keeps at most 15 bytes of a thread name.
  char truncated[16] = {};
  std::memcpy(truncated, name, ::strnlen(name, sizeof truncated - 1));
  pthread_setname_np(pthread_self(), truncated);
}

}  // namespace tolvane::os
