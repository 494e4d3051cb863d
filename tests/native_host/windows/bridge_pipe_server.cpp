// Named-pipe test program for the Windows host, run under wine by
// windows_host_test.cpp. Built only by the Windows cross configuration
// (native_host/windows); on other systems this file compiles to nothing.
//
//   bridge_pipe_server probe                 prints "ok": Windows programs run
//   bridge_pipe_server serve PIPE REPLY [WHEN]
//                                            serves one connection on PIPE as
//                                            REPLY says (bridge_scenarios.hpp),
//                                            printing "ready" once it listens;
//                                            WHEN "late": the pipe appears only
//                                            500 ms after "ready"; "busy": its
//                                            one instance is held by another
//                                            client for 500 ms after "ready"
//   bridge_pipe_server client PIPE CHECK     runs one check of the pipe client
//                                            against a server thread; prints
//                                            "pass" or "FAIL: why"
#if defined(_WIN32)

#include <windows.h>

#include <chrono>
#include <string>
#include <thread>

#include "../bridge_scenarios.hpp"
#include "support/os/pipe_client.hpp"

namespace {

using namespace std::chrono_literals;
using tolvane::native_host::testing::Reply;
namespace testing = tolvane::native_host::testing;
namespace os = tolvane::os;

void say(std::string_view line) {
  const std::string text = std::string(line) + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::wstring widen(std::string_view text) {
  std::wstring wide;
  for (const char c : text) wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
  return wide;
}

HANDLE create_instance(const std::wstring& pipe) {
  return CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 65536,
                          65536, 0, nullptr);
}

bool read_all(HANDLE pipe, std::span<std::uint8_t> bytes) {
  while (!bytes.empty()) {
    DWORD got = 0;
    if (!ReadFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) || got == 0) return false;
    bytes = bytes.subspan(got);
  }
  return true;
}

void write_all(HANDLE pipe, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    DWORD put = 0;
    if (!WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) || put == 0) return;
    bytes = bytes.subspan(put);
  }
}

// Waits for a client on `instance`, reads its frame and answers as `reply`
// says. The request read (empty when the client sent none) is returned.
std::vector<std::uint8_t> serve_one(HANDLE instance, Reply reply) {
  if (!ConnectNamedPipe(instance, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return {};
  std::vector<std::uint8_t> request;
  std::array<std::uint8_t, os::kFrameHeaderBytes> header{};
  if (read_all(instance, header)) {
    request.resize(os::decode_frame_length(header));
    if (!read_all(instance, request)) request.clear();
  }
  if (reply == Reply::Silent) {
    Sleep(INFINITE);  // the test ends the program
  }
  write_all(instance, testing::reply_bytes(reply, request));
  FlushFileBuffers(instance);
  DisconnectNamedPipe(instance);
  return request;
}

int serve(std::string_view pipe_text, std::string_view reply_name, std::string_view when) {
  const auto reply = testing::reply_from_name(reply_name);
  if (!reply || (when != "" && when != "late" && when != "busy")) return 2;
  const std::wstring pipe = widen(pipe_text);
  if (when == "late") {
    say("ready");
    Sleep(500);
  }
  const HANDLE instance = create_instance(pipe);
  if (instance == INVALID_HANDLE_VALUE) return 3;
  if (when == "busy") {
    const HANDLE other = CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (other == INVALID_HANDLE_VALUE) return 3;
    ConnectNamedPipe(instance, nullptr);
    say("ready");
    Sleep(500);
    CloseHandle(other);
    DisconnectNamedPipe(instance);
  } else if (when != "late") {
    say("ready");
  }
  serve_one(instance, *reply);
  CloseHandle(instance);
  return 0;
}

// One check of tolvane::os::pipe_exchange with a server thread in this process.
std::string check(std::string_view pipe_text, std::string_view name) {
  const std::wstring pipe = widen(pipe_text);
  const std::vector<std::uint8_t> request{'{', '"', 'w', '"', ':', '1', '}'};
  std::vector<std::uint8_t> served;
  std::thread server;
  const auto started = std::chrono::steady_clock::now();
  auto elapsed = [&] { return std::chrono::steady_clock::now() - started; };

  if (name == "absent") {
    const auto result = os::pipe_exchange(pipe_text, request);
    if (result.ok() || result.error().kind != os::PipeFailure::Connect) return "connected to nothing";
    if (result.error().system_code != ERROR_FILE_NOT_FOUND)
      return "unexpected error " + std::to_string(result.error().system_code);
    if (elapsed() < 1000ms || elapsed() > 2500ms) return "took " + std::to_string((elapsed() / 1ms)) + " ms";
    return "pass";
  }
  if (name == "late") {
    // The pipe appears 300 ms after the first attempt.
    server = std::thread([&] {
      Sleep(300);
      const HANDLE instance = create_instance(pipe);
      served = serve_one(instance, Reply::Echo);
      CloseHandle(instance);
    });
  } else if (name == "busy") {
    // The only instance is taken by another client for 300 ms.
    const HANDLE instance = create_instance(pipe);
    const HANDLE other = CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (instance == INVALID_HANDLE_VALUE || other == INVALID_HANDLE_VALUE) return "cannot set up a busy pipe";
    ConnectNamedPipe(instance, nullptr);
    server = std::thread([&, instance, other] {
      Sleep(300);
      CloseHandle(other);
      DisconnectNamedPipe(instance);
      served = serve_one(instance, Reply::Echo);
      CloseHandle(instance);
    });
  } else if (name == "oversize-request") {
    const HANDLE instance = create_instance(pipe);
    server = std::thread([&, instance] {
      served = serve_one(instance, Reply::Echo);
      CloseHandle(instance);
    });
    const std::vector<std::uint8_t> too_long(os::kMaxFrameBytes + 1, 'r');
    const auto result = os::pipe_exchange(pipe_text, too_long);
    server.join();
    if (result.ok() || result.error().kind != os::PipeFailure::InvalidData) return "oversize request not refused";
    if (!served.empty()) return "something was written";
    return "pass";
  } else {
    return "unknown check";
  }
  const auto result = os::pipe_exchange(pipe_text, request);
  const auto took = elapsed();
  server.join();
  if (!result.ok())
    return "exchange failed: " + std::to_string(static_cast<int>(result.error().kind)) + " " +
           std::to_string(result.error().system_code);
  if (!std::equal(result.value().begin(), result.value().end(), request.begin(), request.end())) return "wrong reply";
  if (served != request) return "server saw another request";
  if (took < 250ms || took > 1500ms) return "took " + std::to_string(took / 1ms) + " ms";
  return "pass";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "probe") {
    say("ok");
    return 0;
  }
  if (mode == "serve" && (argc == 4 || argc == 5)) return serve(argv[2], argv[3], argc == 5 ? argv[4] : "");
  if (argc != 4) return 2;
  if (mode == "client") {
    const std::string verdict = check(argv[2], argv[3]);
    say(verdict == "pass" ? verdict : "FAIL: " + verdict);
    return verdict == "pass" ? 0 : 1;
  }
  return 2;
}

#endif  // _WIN32
