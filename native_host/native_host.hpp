#pragma once
// The native-messaging host: one frame from standard input relayed over the
// extension-bridge pipe, one frame (the reply or the fixed error reply) to
// standard output.

#include <array>
#include <chrono>
#include <cstdint>
#include <string_view>

namespace tolvane::native_host {

inline constexpr std::string_view kExtensionBridgePipe = R"(\\.\pipe\Tolvane.Windows.ExtensionBridge.v1)";

// How long main waits for the worker's result, from the moment it is started.
inline constexpr std::chrono::milliseconds kExchangeDeadline{35'000};

// The fixed error reply: the same bytes whatever went wrong.
inline constexpr std::string_view kNativeHostError =
    R"({"source":"tolvane-extension-bridge","protocolVersion":1,"type":"TOLVANE_NATIVE_HOST_ERROR","error":"unavailable"})";

inline constexpr const char* kWorkerThreadName = "tolvane-pipe-exchange";

struct HostSettings {
  std::string_view pipe_path = kExtensionBridgePipe;
  std::chrono::milliseconds deadline = kExchangeDeadline;
};

// Serves one message and returns; never throws. Whatever happens, the
// process's exit code stays the caller's to choose (the program returns 0).
void run_native_host(const HostSettings& settings) noexcept;

}  // namespace tolvane::native_host
