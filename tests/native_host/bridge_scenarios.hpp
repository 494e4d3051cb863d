#pragma once
// How the test servers of the extension bridge answer one request: shared by the
// in-process Linux server (bridge_server.hpp) and the Windows named-pipe server
// program (windows/bridge_pipe_server.cpp), so both systems run the same table.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "support/os/pipe_client.hpp"

namespace tolvane::native_host::testing {

enum class Reply {
  Echo,           // the request's payload as the reply
  EmptyFrame,     // a reply announcing 0 bytes
  OversizeFrame,  // a reply announcing 1,048,577 bytes (and sending some)
  Binary,         // a reply that is anything but JSON
  Extra,          // announces 3 bytes, sends 6
  Silent,         // reads the request and never answers
  Close,          // reads the request and hangs up
};

struct ReplyName {
  Reply reply;
  std::string_view name;
};
inline constexpr ReplyName kReplyNames[] = {
    {Reply::Echo, "echo"},
    {Reply::EmptyFrame, "empty-frame"},
    {Reply::OversizeFrame, "oversize-frame"},
    {Reply::Binary, "binary"},
    {Reply::Extra, "extra"},
    {Reply::Silent, "silent"},
    {Reply::Close, "close"},
};

inline std::string_view reply_name(Reply reply) {
  for (const auto& entry : kReplyNames) {
    if (entry.reply == reply) return entry.name;
  }
  return {};
}

inline std::optional<Reply> reply_from_name(std::string_view name) {
  for (const auto& entry : kReplyNames) {
    if (entry.name == name) return entry.reply;
  }
  return std::nullopt;
}

inline std::vector<std::uint8_t> frame(std::span<const std::uint8_t> payload) {
  const auto header = os::encode_frame_length(static_cast<std::uint32_t>(payload.size()));
  // Sized once and copied into: GCC 12 misreads a grow-then-insert here as out of bounds.
  std::vector<std::uint8_t> bytes(header.size() + payload.size());
  std::copy(header.begin(), header.end(), bytes.begin());
  std::copy(payload.begin(), payload.end(), bytes.begin() + static_cast<std::ptrdiff_t>(header.size()));
  return bytes;
}

// Every byte value, then the bytes a text-mode stream would mangle: CR LF,
// a lone LF, Ctrl-Z, NUL.
inline std::vector<std::uint8_t> binary_payload() {
  std::vector<std::uint8_t> bytes;
  for (unsigned value = 0; value < 256; ++value) bytes.push_back(static_cast<std::uint8_t>(255 - value));
  for (const int b : {0x0d, 0x0a, 0x0a, 0x1a, 0x00, 0x0d, 0x0a, 0x1a}) bytes.push_back(static_cast<std::uint8_t>(b));
  return bytes;
}

// What the server writes after reading `request`; nothing for Silent and Close.
inline std::vector<std::uint8_t> reply_bytes(Reply reply, std::span<const std::uint8_t> request) {
  switch (reply) {
    case Reply::Echo: return frame(request);
    case Reply::EmptyFrame: return {0, 0, 0, 0};
    case Reply::OversizeFrame: {
      std::vector<std::uint8_t> bytes{0x01, 0x00, 0x10, 0x00};
      bytes.resize(bytes.size() + 64, 'x');
      return bytes;
    }
    case Reply::Binary: return frame(binary_payload());
    case Reply::Extra: return {3, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 'f'};
    case Reply::Silent:
    case Reply::Close: break;
  }
  return {};
}

}  // namespace tolvane::native_host::testing
