/*
 * Runs a small Unix-socket server on its own thread, which reads one framed request per connection
 * and gives the same configured reply to each. The constructor starts serve(), which may first
 * delay or hold its backlog full, then hands connections one at a time to answer(). Callers may
 * read the request log and the connection count while the thread runs, under mutex_ and through an
 * atomic. Destruction raises stop_ and joins before it releases what the thread uses.
 */
#include "bridge_server.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace tolvane::native_host::testing {
namespace {

// Loops because a stream socket may deliver a frame in pieces. Hang-up and error both give false;
// an empty span succeeds without a read, so a zero-length payload is valid.
bool read_all(int fd, std::span<std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t got = ::recv(fd, bytes.data(), bytes.size(), 0);
    if (got <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(got));
  }
  return true;
}

void write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a vanished client an error here; otherwise SIGPIPE could end the whole
    // test process.
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return;
    bytes = bytes.subspan(static_cast<std::size_t>(sent));
  }
}

sockaddr_un address_of(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long");
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

}  // namespace

BridgeServer::BridgeServer(std::string socket_path, Reply reply, ServerTiming timing, RequestLog log)
    : socket_path_(std::move(socket_path)), reply_(reply), timing_(timing), log_(log) {
  thread_ = std::thread([this] { serve(); });
}

BridgeServer::~BridgeServer() {
  stop_ = true;
  // held_open_ has no lock, so it is touched here only once the thread that fills it has ended.
  thread_.join();
  for (const int fd : held_open_) ::close(fd);
  ::unlink(socket_path_.c_str());
}

std::vector<std::vector<std::uint8_t>> BridgeServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void BridgeServer::serve() {
  const auto sleep_unless_stopped = [this](std::chrono::milliseconds span) {
    const auto until = std::chrono::steady_clock::now() + span;
    while (!stop_ && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  };
  sleep_unless_stopped(timing_.listen_after);
  if (stop_) return;

  // A busy server is made busy before its socket appears under the real path,
  // so a client can never take the one backlog slot meant for the blocker.
  const bool busy = timing_.busy_for.count() > 0;
  const std::string bind_path = busy ? socket_path_ + ".busy" : socket_path_;
  const sockaddr_un address = address_of(bind_path);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0 || ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    std::abort();
  }
  // A backlog of 0 holds one pending connection; a second finds it full.
  if (::listen(listener, busy ? 0 : 16) != 0) std::abort();
  if (busy) {
    const int blocker = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (::connect(blocker, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) std::abort();
    // The rename keeps the bound socket, so clients using the real path reach this listener with
    // its slot already taken.
    if (::rename(bind_path.c_str(), socket_path_.c_str()) != 0) std::abort();
    sleep_unless_stopped(timing_.busy_for);
    const int taken = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (taken >= 0) ::close(taken);
    ::close(blocker);
  }

  while (!stop_) {
    pollfd waiting{listener, POLLIN, 0};
    // The 10 ms timeout bounds how long an idle server takes to notice stop_.
    if (::poll(&waiting, 1, 10) <= 0) continue;
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++connections_;
    answer(fd);
  }
  ::close(listener);
}

void BridgeServer::answer(int fd) {
  std::vector<std::uint8_t> request;
  std::array<std::uint8_t, os::kFrameHeaderBytes> header{};
  if (read_all(fd, header)) {
    request.resize(os::decode_frame_length(header));
    if (!read_all(fd, request)) request.clear();
  }
  // Logged before the reply goes out, so a client that has its answer already finds its request in
  // requests().
  if (log_ == RequestLog::Kept) {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  if (reply_ == Reply::Silent) {
    held_open_.push_back(fd);
    return;
  }
  write_all(fd, reply_bytes(reply_, request));
  ::close(fd);
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tolvane-nh-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace tolvane::native_host::testing
