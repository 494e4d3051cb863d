// The Linux host program end to end: standard input and output as a browser
// uses them, against the in-process stand-in of the desktop application.
#include <gtest/gtest.h>

#include <cstdlib>

#include "bridge_server.hpp"
#include "child_process.hpp"
#include "host_test_support.hpp"

namespace tolvane::native_host::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kHost = TOLVANE_NATIVE_HOST_PROGRAM;
constexpr const char* kTestHooksHost = TOLVANE_NATIVE_HOST_TESTHOOKS_PROGRAM;
// The same name serves both sides: each test puts the server's socket at temp directory + "/" +
// this name, and the host gets there through XDG_RUNTIME_DIR.
constexpr const char* kBridgeName = "Tolvane.Windows.ExtensionBridge.v1";
// The test build's deadline: long enough for a slow sanitizer build to get
// past a server that is late or busy for 300 ms, short enough to wait out.
constexpr std::chrono::milliseconds kShortDeadline{2000};

// One row of the table below. Rows fill the fields by position, so their order matters, and a row
// may stop early and take the defaults of the last ones.
struct HostCase {
  const char* name;
  std::vector<std::uint8_t> input;
  std::optional<Reply> server;  // nothing: no server at all
  ServerTiming timing{};
  std::vector<std::uint8_t> expected_output;
  long long expected_consumed;
  // When absent, the server must not have seen a single connection.
  std::optional<std::vector<std::uint8_t>> expected_request{};  // what the server must have seen
  std::chrono::milliseconds min_elapsed{0};
};

std::vector<HostCase> host_cases() {
  const auto ping = bytes_of(R"({"type":"ping"})");
  const auto largest = largest_payload();
  const auto error = error_reply_frame();
  const std::vector<std::uint8_t> none;
  // The four-byte length plus the payload: 4 + 15 = 19 for this ping.
  const auto ping_size = static_cast<long long>(4 + ping.size());
  // In the first five rows the input itself is bad, so the host must write nothing and leave the
  // server alone. The consumed counts show where it stopped: a refused length costs just its 4
  // bytes (01 00 10 00 is 0x00100001, one above the limit), while 10 announced with 9 sent gives 4
  // + 9 = 13. In the rows after them the input is good, so a server failure must end in the error
  // reply.
  return {
      {"empty input", {}, Reply::Echo, {}, none, 0},
      {"length 0", {0, 0, 0, 0, '{', '}'}, Reply::Echo, {}, none, 4},
      {"length 1,048,577", concat({0x01, 0x00, 0x10, 0x00}, ping), Reply::Echo, {}, none, 4},
      {"header cut short", {5, 0, 0}, Reply::Echo, {}, none, 3},
      {"10 announced, 9 sent", concat({10, 0, 0, 0}, bytes_of("123456789")), Reply::Echo, {}, none, 13},
      {"exactly 1,048,576 bytes relayed", frame(largest), Reply::Echo, {}, frame(largest), 4 + 1'048'576, largest},
      {"trailing bytes unread",
       concat(frame(ping), bytes_of("trailing")),
       Reply::Echo,
       {},
       frame(ping),
       ping_size,
       ping},
      {"non-JSON reply passed through", frame(ping), Reply::Binary, {}, frame(binary_payload()), ping_size, ping},
      {"reply longer than announced", frame(ping), Reply::Extra, {}, frame(bytes_of("abc")), ping_size, ping},
      {"reply announcing 0", frame(ping), Reply::EmptyFrame, {}, error, ping_size, ping},
      {"reply above the limit", frame(ping), Reply::OversizeFrame, {}, error, ping_size, ping},
      {"server hangs up", frame(ping), Reply::Close, {}, error, ping_size, ping},
      // A host that took this long kept retrying while the socket was missing
      // or its backlog full.
      {"server appears between attempts",
       frame(ping),
       Reply::Echo,
       {.listen_after = 300ms},
       frame(ping),
       ping_size,
       ping,
       250ms},
      {"busy server", frame(ping), Reply::Echo, {.busy_for = 300ms}, frame(ping), ping_size, ping, 250ms},
      {"server never answers (deadline shortened)",
       frame(ping),
       Reply::Silent,
       {},
       error,
       ping_size,
       ping,
       kShortDeadline},
  };
}

TEST(HostProgram, TableOfFramesAndServers) {
  for (const auto& c : host_cases()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::optional<BridgeServer> server;
    // Declared after dir, so the server is destroyed first, while the directory holding its socket
    // is still there.
    if (c.server) server.emplace(dir.path() + "/" + kBridgeName, *c.server, c.timing);
    const Environment environment{{"XDG_RUNTIME_DIR", dir.path()},
                                  {"TOLVANE_TEST_BRIDGE_DEADLINE_MS", std::to_string(kShortDeadline.count())}};
    // The 30 s limit is far above the 2 s test deadline, so a host that hangs shows up as killed
    // and not as merely slow.
    const auto run = run_program({kTestHooksHost}, c.input, environment, 30s);
    ASSERT_TRUE(run.exited) << ending(run);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output, c.expected_output);
    EXPECT_EQ(run.input_consumed, c.expected_consumed);
    // A lower bound only. It proves that the host really waited: 250 ms for a late or busy server,
    // the whole shortened deadline for a silent one.
    EXPECT_GE(run.elapsed, c.min_elapsed);
    if (server) {
      if (c.expected_request) {
        // Must stop the test on a mismatch, because the next line indexes the first request.
        ASSERT_EQ(server->requests().size(), 1u);
        EXPECT_EQ(server->requests()[0], *c.expected_request);
      } else {
        EXPECT_EQ(server->connections(), 0);  // a bad input frame is never relayed
      }
    }
  }
}

TEST(HostProgram, NoServerGivesTheErrorReplyAfterAboutOneSecond) {
  TempDir dir;
  const auto run = run_program({kHost}, frame(bytes_of("{}")), {{"XDG_RUNTIME_DIR", dir.path()}}, 30s);
  ASSERT_TRUE(run.exited) << ending(run);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.output, error_reply_frame());
  // Pins the helper's frame to plain numbers: 4 length bytes + 114 bytes of JSON = 118, and 114 is
  // 0x72, the lowest length byte, which comes first.
  EXPECT_EQ(run.output.size(), 118u);
  EXPECT_EQ(run.output[0], 0x72);
  EXPECT_GE(run.elapsed, 1000ms);
  EXPECT_LT(run.elapsed, 5000ms);
}

// Obeying the pipe name would lead to a socket where no server listens, and a deadline of 0 would
// leave no time for an answer, so the echoed frame shows that neither variable had an effect.
TEST(HostProgram, ShippedProgramIgnoresTheTestInputs) {
  TempDir dir;
  BridgeServer server(dir.path() + "/" + kBridgeName, Reply::Echo);
  const Environment environment{{"XDG_RUNTIME_DIR", dir.path()},
                                {"TOLVANE_TEST_BRIDGE_PIPE", R"(\\.\pipe\somewhere-else)"},
                                {"TOLVANE_TEST_BRIDGE_DEADLINE_MS", "0"}};
  const auto run = run_program({kHost}, frame(bytes_of("{}")), environment, 30s);
  ASSERT_TRUE(run.exited) << ending(run);
  EXPECT_EQ(run.output, frame(bytes_of("{}")));
}

// Browsers start a native host with the caller's origin and, on Windows, a parent window handle as
// arguments.
TEST(HostProgram, ArgumentsAreIgnored) {
  TempDir dir;
  BridgeServer server(dir.path() + "/" + kBridgeName, Reply::Echo);
  const auto run = run_program({kHost, "chrome-extension://abc/", "--parent-window=0"}, frame(bytes_of("[1]")),
                               {{"XDG_RUNTIME_DIR", dir.path()}}, 30s);
  ASSERT_TRUE(run.exited) << ending(run);
  EXPECT_EQ(run.output, frame(bytes_of("[1]")));
}

// Writing to a pipe without a reader raises SIGPIPE, which by default ends the process. The exited
// check would catch that.
TEST(HostProgram, ClosedStandardOutputStillExitsWithZero) {
  TempDir dir;
  BridgeServer server(dir.path() + "/" + kBridgeName, Reply::Echo);
  const auto run = run_program({kHost}, frame(largest_payload()), {{"XDG_RUNTIME_DIR", dir.path()}}, 30s,
                               OutputMode::ClosedByReader);
  ASSERT_TRUE(run.exited) << ending(run);
  EXPECT_EQ(run.exit_code, 0);
}

// The full 35 seconds with the shipped program; registered separately under the
// "realtime" label, which sets TOLVANE_REALTIME_TESTS.
TEST(HostProgramRealtime, ServerThatNeverAnswersGetsTheErrorReplyAt35Seconds) {
  if (std::getenv("TOLVANE_REALTIME_TESTS") == nullptr) {
    GTEST_SKIP() << "takes 35 s; runs as the ctest entry native_host_realtime (label realtime)";
  }
  TempDir dir;
  BridgeServer server(dir.path() + "/" + kBridgeName, Reply::Silent);
  // The limit lies well above the 38 s bound below, so a host that answers late fails on its
  // elapsed time and still delivers its output for comparison.
  const auto run = run_program({kHost}, frame(bytes_of("{}")), {{"XDG_RUNTIME_DIR", dir.path()}}, 60s);
  ASSERT_TRUE(run.exited) << ending(run);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.output, error_reply_frame());
  EXPECT_GE(run.elapsed, 35s);
  EXPECT_LT(run.elapsed, 38s);
  // One request in all: the host does not send it again while it waits.
  ASSERT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace tolvane::native_host::testing
