// Linux stand-in for the extension-bridge pipe client: a Unix-domain stream
// socket in the user's runtime directory.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "support/os/os.hpp"
#include "support/os/pipe_client.hpp"

namespace tolvane::os {
namespace {

constexpr std::string_view kLocalPipePrefix = R"(\\.\pipe\)";

// Call this straight after the failed system call, before anything else can overwrite errno.
std::uint32_t errno_code() noexcept { return static_cast<std::uint32_t>(errno); }

class SocketConnection {
 public:
  explicit SocketConnection(int fd) noexcept : fd_(fd) {}
  // The source gives up its descriptor by taking -1, which the destructor skips. exchange_frames
  // moves the connection out of a Result into an optional, and without this the emptied Result
  // would close the socket still in use.
  SocketConnection(SocketConnection&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  SocketConnection(const SocketConnection&) = delete;
  SocketConnection& operator=(const SocketConnection&) = delete;
  SocketConnection& operator=(SocketConnection&&) = delete;
  ~SocketConnection() {
    if (fd_ >= 0) ::close(fd_);
  }

  Status<PipeError> write_all(std::span<const std::uint8_t> bytes) const noexcept {
    while (!bytes.empty()) {
      // MSG_NOSIGNAL: a peer that has gone away is an error value, not SIGPIPE.
      const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent < 0) {
        if (errno == EINTR) continue;
        return fail(PipeError{PipeFailure::Write, errno_code()});
      }
      if (sent == 0) return fail(PipeError{PipeFailure::Write, 0});
      // send may take only part of the span: if 4 of 10 bytes go out, the next round sends the
      // remaining 6.
      bytes = bytes.subspan(static_cast<std::size_t>(sent));
    }
    return ok_value;
  }

  Status<PipeError> read_exact(std::span<std::uint8_t> bytes) const noexcept {
    while (!bytes.empty()) {
      const ssize_t got = ::recv(fd_, bytes.data(), bytes.size(), 0);
      if (got < 0) {
        if (errno == EINTR) continue;
        return fail(PipeError{PipeFailure::Read, errno_code()});
      }
      // The span is not empty here, so zero bytes can only mean that the peer has closed its end.
      if (got == 0) return fail(PipeError{PipeFailure::EndOfStream, 0});
      bytes = bytes.subspan(static_cast<std::size_t>(got));
    }
    return ok_value;
  }

 private:
  int fd_;
};

class SocketConnector {
 public:
  using Connection = SocketConnection;

  explicit SocketConnector(std::string_view pipe_path) : socket_path_(pipe_socket_path(pipe_path)) {}

  Result<Connection, PipeError> open() const noexcept {
    // A path with no socket address fails on every attempt, so exchange_frames reports it only
    // after 20 tries and 20 pauses of 50 ms, about a second.
    if (!socket_path_) return fail(PipeError{PipeFailure::Connect, ENOENT});
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The extra byte is the terminating NUL. It fits because pipe_socket_path refuses paths as
    // long as sun_path or longer.
    std::memcpy(address.sun_path, socket_path_->c_str(), socket_path_->size() + 1);

    // Non-blocking while connecting: a server whose backlog is full answers
    // EAGAIN at once, like a busy pipe, instead of holding the attempt.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return fail(PipeError{PipeFailure::Connect, errno_code()});
    // Owns the descriptor from here, so each failure return below closes it; the error code is
    // read before that close runs.
    SocketConnection connection(fd);
    int result;
    do {
      result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (result != 0 && errno == EINTR);
    if (result != 0) return fail(PipeError{PipeFailure::Connect, errno_code()});
    // Back to blocking mode: write_all and read_exact would take EAGAIN from a non-blocking socket
    // as a failure.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      return fail(PipeError{PipeFailure::Connect, errno_code()});
    }
    return connection;
  }

  void pause() const { std::this_thread::sleep_for(kPipeRetryPause); }

 private:
  std::optional<std::string> socket_path_;
};

}  // namespace

std::optional<std::string> pipe_socket_path(std::string_view pipe_path) {
  if (!pipe_path.starts_with(kLocalPipePrefix)) return std::nullopt;
  const std::string_view name = pipe_path.substr(kLocalPipePrefix.size());
  // The length 3 is given because the set ends in a NUL, which a plain literal conversion would
  // drop.
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
    return std::nullopt;
  }
  const auto directory = environment_variable("XDG_RUNTIME_DIR");
  if (!directory || !directory->starts_with('/') || directory->find('\0') != std::string::npos) return std::nullopt;

  std::string path = *directory;
  if (!path.ends_with('/')) path += '/';
  path += name;
  // Equality is refused too, to leave room for the NUL: with a 108-byte sun_path the longest path
  // is 107 bytes.
  if (path.size() >= sizeof(sockaddr_un::sun_path)) return std::nullopt;
  return path;
}

Result<SecureBytes, PipeError> pipe_exchange(std::string_view pipe_path, std::span<const std::uint8_t> request) {
  SocketConnector connector(pipe_path);
  return detail::exchange_frames(connector, request);
}

}  // namespace tolvane::os
