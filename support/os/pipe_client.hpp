#pragma once
// Client side of the extension-bridge pipe: connect, send one request frame,
// read one reply frame, close.
//
// pipe_client_win32.cpp opens a Windows named pipe with CreateFileW.
// pipe_client_linux.cpp stands in with a Unix-domain stream socket: the pipe
// path "\\.\pipe\NAME" maps to the socket "$XDG_RUNTIME_DIR/NAME" (see
// pipe_socket_path). Both run the same exchange, exchange_frames below, so
// retries, framing and failures are identical on the two systems.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/result.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::os {

// A frame is a 4-byte little-endian length followed by that many payload bytes;
// a valid length is 1 to kMaxFrameBytes.
inline constexpr std::size_t kMaxFrameBytes = 1'048'576;
inline constexpr std::size_t kFrameHeaderBytes = 4;

[[nodiscard]] constexpr bool frame_length_valid(std::uint64_t length) noexcept {
  return length >= 1 && length <= kMaxFrameBytes;
}

[[nodiscard]] constexpr std::array<std::uint8_t, kFrameHeaderBytes> encode_frame_length(std::uint32_t length) noexcept {
  return {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
          static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
}

[[nodiscard]] constexpr std::uint32_t decode_frame_length(
    std::span<const std::uint8_t, kFrameHeaderBytes> header) noexcept {
  return static_cast<std::uint32_t>(header[0]) | static_cast<std::uint32_t>(header[1]) << 8 |
         static_cast<std::uint32_t>(header[2]) << 16 | static_cast<std::uint32_t>(header[3]) << 24;
}

// Connecting is tried this many times, with this pause after every failed
// attempt (the last one included). It is the only waiting for a free pipe.
inline constexpr int kPipeConnectAttempts = 20;
inline constexpr std::chrono::milliseconds kPipeRetryPause{50};

enum class PipeFailure {
  Connect,      // every connection attempt failed; system_code is the last one's
  InvalidData,  // request or reply length outside 1 to kMaxFrameBytes
  EndOfStream,  // the peer closed before the whole reply arrived
  Write,
  Read,
};

struct PipeError {
  PipeFailure kind;
  std::uint32_t system_code = 0;  // errno or GetLastError() where there is one
  friend bool operator==(const PipeError&, const PipeError&) = default;
};

// Sends `request` as one frame over a new connection to `pipe_path` (a local
// pipe path such as \\.\pipe\Tolvane.Windows.ExtensionBridge.v1) and returns
// the one reply frame's payload. Blocks without a time limit once connected;
// the caller bounds it. Never throws except std::bad_alloc.
Result<SecureBytes, PipeError> pipe_exchange(std::string_view pipe_path, std::span<const std::uint8_t> request);

#if !defined(_WIN32)
// Linux stand-in: the socket address that `pipe_path` maps to, or nothing when
// it has none. "\\.\pipe\NAME" becomes "$XDG_RUNTIME_DIR/NAME"; NAME must be one
// non-empty file name (no '/', '\', NUL, "." or ".."), XDG_RUNTIME_DIR must be
// an absolute path, and the result must fit a socket address. The per-user
// runtime directory keeps other local users from posing as the server.
std::optional<std::string> pipe_socket_path(std::string_view pipe_path);
#endif

namespace detail {

// The exchange itself, shared by both systems. `Connector` provides
//   Result<Connector::Connection, PipeError> open();  one connection attempt
//   void pause();                                     the pause after a failure
// and a Connection provides
//   Status<PipeError> write_all(std::span<const std::uint8_t>);
//   Status<PipeError> read_exact(std::span<std::uint8_t>);
// and closes itself when destroyed.
template <class Connector>
Result<SecureBytes, PipeError> exchange_frames(Connector& connector, std::span<const std::uint8_t> request) {
  using Connection = typename Connector::Connection;
  std::optional<Connection> connection;
  PipeError last_failure{PipeFailure::Connect, 0};
  for (int attempt = 0; attempt < kPipeConnectAttempts; ++attempt) {
    auto opened = connector.open();
    if (opened.ok()) {
      connection.emplace(std::move(opened).value());
      break;
    }
    last_failure = opened.error();
    connector.pause();
  }
  if (!connection) return fail(last_failure);

  if (!frame_length_valid(request.size())) return fail(PipeError{PipeFailure::InvalidData, 0});
  const auto request_header = encode_frame_length(static_cast<std::uint32_t>(request.size()));
  if (auto written = connection->write_all(request_header); !written.ok()) return fail(written.error());
  if (auto written = connection->write_all(request); !written.ok()) return fail(written.error());

  std::array<std::uint8_t, kFrameHeaderBytes> reply_header{};
  if (auto got = connection->read_exact(reply_header); !got.ok()) return fail(got.error());
  const std::uint32_t reply_length = decode_frame_length(reply_header);
  if (!frame_length_valid(reply_length)) return fail(PipeError{PipeFailure::InvalidData, 0});

  SecureBytes reply(reply_length);
  if (auto got = connection->read_exact(reply); !got.ok()) return fail(got.error());
  connection.reset();  // closed before the reply is handed back
  return reply;
}

}  // namespace detail
}  // namespace tolvane::os
