// The cross-built Windows host under wine, against the named-pipe test server:
// real CreateNamedPipeW / CreateFileW round trips. Registered as the ctest entry
// native_host_windows (label windows), which sets the variables read below.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "child_process.hpp"
#include "host_test_support.hpp"

namespace tolvane::native_host::testing {
namespace {

using namespace std::chrono_literals;

std::string environment_text(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

class WindowsHost : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    wine_ = environment_text("TOLVANE_WINE");
    const std::string programs = environment_text("TOLVANE_WINDOWS_PROGRAMS");
    if (programs.empty() || std::getenv("WINEPREFIX") == nullptr) {
      skip_reason_ = "runs as the ctest entry native_host_windows (label windows)";
      return;
    }
    if (wine_.empty() || wine_.ends_with("NOTFOUND")) {
      failure_ = "wine is not installed: the Windows host cannot be run here";
      return;
    }
    host_ = programs + "/tolvane_native_host.exe";
    test_host_ = programs + "/tolvane_native_host_testhooks.exe";
    server_ = programs + "/bridge_pipe_server.exe";
    os_layer_check_ = programs + "/os_layer_check.exe";
    for (const auto& program : {host_, test_host_, server_, os_layer_check_}) {
      if (!std::filesystem::exists(program)) {
        failure_ = program + " was not built (no mingw-w64 cross compiler?)";
        return;
      }
    }
    // One wine server for the whole suite, running before the first program
    // starts. Left to wine, a program may start just as the server of the
    // programs before it is shutting down, and fail ("recvmsg: Connection reset
    // by peer").
    const auto wineserver = std::filesystem::path(wine_).parent_path() / "wineserver";
    if (std::filesystem::exists(wineserver)) {
      wineserver_ = wineserver.string();
      std::filesystem::create_directories(environment_text("WINEPREFIX"));
      (void)run_program({wineserver_, "-w"}, {}, {}, 60s);  // one left by an earlier run goes first
      wine_server_ =
          std::make_unique<BackgroundProgram>(std::vector<std::string>{wineserver_, "-f", "-p"}, Environment{});
    }
    // The first start creates the wine prefix, which takes a few seconds.
    const auto probe = run_program({wine_, server_, "probe"}, {}, {}, 180s);
    const std::string said(probe.output.begin(), probe.output.end());
    if (!probe.exited || probe.exit_code != 0 || !said.starts_with("ok")) {
      failure_ = "wine cannot run Windows programs here (exit " + std::to_string(probe.exit_code) + ", output \"" +
                 said + "\")";
      return;
    }
    std::printf("wine ready after %lld ms\n", static_cast<long long>(probe.elapsed.count()));
  }

  static void TearDownTestSuite() {
    if (!wine_server_) return;
    (void)run_program({wineserver_, "-k"}, {}, {}, 60s);  // ends what is left of the suite's programs, then the server
    wine_server_.reset();
  }

  void SetUp() override {
    if (!skip_reason_.empty()) GTEST_SKIP() << skip_reason_;
    if (!failure_.empty()) FAIL() << failure_;
  }

  // Runs a Windows program under wine. On a loaded machine wine itself, not
  // the program, causes two endings: a start that fails with exit code 1
  // before the program has read or written a byte, tried once more here; and a
  // SIGKILL from wineserver when the program's last thread has ended but its
  // Unix process is still winding down, which ended_cleanly accepts.
  static ChildResult run_windows(const std::vector<std::string>& program_and_args, std::span<const std::uint8_t> input,
                                 const Environment& environment, std::chrono::milliseconds time_limit,
                                 OutputMode mode = OutputMode::Capture) {
    std::vector<std::string> argv{wine_};
    argv.insert(argv.end(), program_and_args.begin(), program_and_args.end());
    ChildResult run = run_program(argv, input, environment, time_limit, mode);
    if (run.exited && run.exit_code == 1 && run.input_consumed == 0 && run.output.empty()) {
      std::printf("wine did not start %s; trying once more\n", program_and_args[0].c_str());
      run = run_program(argv, input, environment, time_limit, mode);
    }
    return run;
  }

  static bool ended_cleanly(const ChildResult& run) {
    return (run.exited && run.exit_code == 0) || (!run.timed_out && run.signal == SIGKILL);
  }

  static std::string pipe_name(std::string_view tag) {
    return R"(\\.\pipe\tolvane-wine-test-)" + std::to_string(::getpid()) + "-" + std::string(tag);
  }

  static inline std::string skip_reason_;
  // What keeps the Windows programs from running where they should: each test fails with it.
  static inline std::string failure_;
  static inline std::string wine_;
  static inline std::string host_;
  static inline std::string test_host_;
  static inline std::string server_;
  static inline std::string os_layer_check_;
  static inline std::string wineserver_;
  static inline std::unique_ptr<BackgroundProgram> wine_server_;
};

TEST_F(WindowsHost, TableOfRepliesOverARealNamedPipe) {
  const auto request = bytes_of(R"({"type":"ping"})");
  const auto largest = largest_payload();
  const auto error = error_reply_frame();
  const auto request_size = static_cast<long long>(4 + request.size());
  struct Case {
    const char* name;
    std::vector<std::uint8_t> input;
    Reply reply;
    std::vector<std::uint8_t> expected_output;
    long long expected_consumed;
    std::string_view when{};  // the server's "late" or "busy" start
    std::chrono::milliseconds min_elapsed{0};
  };
  const Case cases[] = {
      // CR LF, lone LF and Ctrl-Z both ways: the standard streams must be binary.
      {"binary request echoed", frame(binary_payload()), Reply::Echo, frame(binary_payload()),
       static_cast<long long>(4 + binary_payload().size())},
      {"exactly 1,048,576 bytes relayed", frame(largest), Reply::Echo, frame(largest), 4 + 1'048'576},
      {"trailing bytes unread", concat(frame(request), bytes_of("trailing")), Reply::Echo, frame(request),
       request_size},
      {"non-JSON reply passed through", frame(request), Reply::Binary, frame(binary_payload()), request_size},
      {"reply longer than announced", frame(request), Reply::Extra, frame(bytes_of("abc")), request_size},
      {"reply announcing 0", frame(request), Reply::EmptyFrame, error, request_size},
      {"reply above the limit", frame(request), Reply::OversizeFrame, error, request_size},
      {"server hangs up", frame(request), Reply::Close, error, request_size},
      {"server never answers (deadline shortened)", frame(request), Reply::Silent, error, request_size, {}, 500ms},
      // The server waits 500 ms after "ready": a host that took this long kept
      // retrying while the pipe was missing or its one instance was taken.
      {"pipe appears between attempts", frame(request), Reply::Echo, frame(request), request_size, "late", 300ms},
      {"busy pipe frees up", frame(request), Reply::Echo, frame(request), request_size, "busy", 300ms},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string pipe = pipe_name(std::to_string(index++));
    std::vector<std::string> server_argv{wine_, server_, "serve", pipe, std::string(reply_name(c.reply))};
    if (!c.when.empty()) server_argv.emplace_back(c.when);
    BackgroundProgram server(server_argv, {});
    ASSERT_EQ(server.read_line(60s), "ready");
    const Environment environment{{"TOLVANE_TEST_BRIDGE_PIPE", pipe},
                                  {"TOLVANE_TEST_BRIDGE_DEADLINE_MS", c.reply == Reply::Silent ? "500" : "30000"}};
    const auto run = run_windows({test_host_}, c.input, environment, 90s);
    EXPECT_TRUE(ended_cleanly(run)) << ending(run);
    EXPECT_EQ(run.output, c.expected_output);
    EXPECT_EQ(run.input_consumed, c.expected_consumed);
    EXPECT_GE(run.elapsed, c.min_elapsed);
  }
}

TEST_F(WindowsHost, BadInputFramesWriteNothing) {
  const std::vector<std::uint8_t> none;
  const struct {
    const char* name;
    std::vector<std::uint8_t> input;
    long long expected_consumed;  // an invalid length leaves the payload unread
  } cases[] = {
      {"empty input", {}, 0},
      {"header cut short", {5, 0, 0}, 3},
      {"length 0", {0, 0, 0, 0, '{', '}'}, 4},
      {"length 1,048,577", {0x01, 0x00, 0x10, 0x00, '{', '}'}, 4},
      {"10 announced, 9 sent", concat({10, 0, 0, 0}, bytes_of("123456789")), 13},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = run_windows({host_}, c.input, {}, 60s);
    EXPECT_TRUE(ended_cleanly(run)) << ending(run);
    EXPECT_EQ(run.output, none);
    EXPECT_EQ(run.input_consumed, c.expected_consumed);
  }
}

TEST_F(WindowsHost, ClosedStandardOutputStillExitsWithZero) {
  const std::string pipe = pipe_name("closed-output");
  BackgroundProgram server({wine_, server_, "serve", pipe, "echo"}, {});
  ASSERT_EQ(server.read_line(60s), "ready");
  const auto run = run_windows({test_host_}, frame(largest_payload()), {{"TOLVANE_TEST_BRIDGE_PIPE", pipe}}, 60s,
                               OutputMode::ClosedByReader);
  EXPECT_TRUE(ended_cleanly(run)) << ending(run);
}

TEST_F(WindowsHost, ShippedProgramReachesTheBridgePipe) {
  // The real pipe name is safe to serve here: the wine prefix, and with it the
  // pipe namespace, belongs to this build folder.
  BackgroundProgram server({wine_, server_, "serve", R"(\\.\pipe\Tolvane.Windows.ExtensionBridge.v1)", "echo"}, {});
  ASSERT_EQ(server.read_line(60s), "ready");
  const auto request = frame(bytes_of(R"({"type":"hello"})"));
  const auto run = run_windows({host_}, request, {}, 60s);
  EXPECT_TRUE(ended_cleanly(run)) << ending(run);
  EXPECT_EQ(run.output, request);
}

TEST_F(WindowsHost, NoPipeGivesTheErrorReplyAfterAboutOneSecond) {
  // The shipped program, aimed at the real pipe name, which nothing serves here.
  const auto run = run_windows({host_}, frame(bytes_of("{}")), {}, 60s);
  EXPECT_TRUE(ended_cleanly(run)) << ending(run);
  EXPECT_EQ(run.output, error_reply_frame());
  EXPECT_GE(run.elapsed, 1000ms);
  EXPECT_LT(run.elapsed, 5000ms);  // wine adds its own start-up time
}

TEST_F(WindowsHost, PipeClientChecks) {
  // absent: 20 attempts, 20 pauses, ERROR_FILE_NOT_FOUND; late: the pipe appears
  // between attempts; busy: its only instance is taken for a while;
  // oversize-request: refused after connecting, nothing written.
  for (const std::string check : {"absent", "late", "busy", "oversize-request"}) {
    SCOPED_TRACE(check);
    const auto run = run_windows({server_, "client", pipe_name(check), check}, {}, {}, 60s);
    const std::string said(run.output.begin(), run.output.end());
    EXPECT_TRUE(ended_cleanly(run)) << ending(run);
    EXPECT_EQ(said, "pass\n");
  }
}

TEST_F(WindowsHost, OsLayerPassesTheChecksOfEveryImplementation) {
  const auto run = run_windows({os_layer_check_}, {}, {}, 120s);
  const std::string said(run.output.begin(), run.output.end());
  EXPECT_TRUE(ended_cleanly(run)) << ending(run);
  EXPECT_EQ(said, "pass\n");
}

}  // namespace
}  // namespace tolvane::native_host::testing
