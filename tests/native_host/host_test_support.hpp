#pragma once
// What the host tests on both systems share: the expected replies.

#include <cstdint>
#include <string_view>
#include <vector>

#include "bridge_scenarios.hpp"

namespace tolvane::native_host::testing {

inline std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// The fixed error reply as the host frames it, spelled out here on purpose
// rather than taken from the program's own constant.
inline std::vector<std::uint8_t> error_reply_frame() {
  return frame(bytes_of(
      R"({"source":"tolvane-extension-bridge","protocolVersion":1,"type":"TOLVANE_NATIVE_HOST_ERROR","error":"unavailable"})"));
}

// A 1,048,576-byte payload that is not text.
inline std::vector<std::uint8_t> largest_payload() {
  std::vector<std::uint8_t> bytes(1'048'576);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
  return bytes;
}

inline std::vector<std::uint8_t> concat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace tolvane::native_host::testing
