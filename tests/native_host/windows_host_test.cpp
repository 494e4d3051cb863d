// The cross-built Windows host under wine, against the named-pipe test server:
// real CreateNamedPipeW / CreateFileW round trips. Registered as the ctest entry
// native_host_windows (label windows), which sets the variables read below.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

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
      skip_reason_ = "wine is not installed: the Windows host cannot be run here";
      return;
    }
    host_ = programs + "/tolvane_native_host.exe";
    test_host_ = programs + "/tolvane_native_host_testhooks.exe";
    server_ = programs + "/bridge_pipe_server.exe";
    for (const auto& program : {host_, test_host_, server_}) {
      if (!std::filesystem::exists(program)) {
        skip_reason_ = program + " was not built (no mingw-w64 cross compiler?)";
        return;
      }
    }
    // The first start creates the wine prefix, which takes a few seconds.
    const auto probe = run_program({wine_, server_, "probe"}, {}, {}, 180s);
    const std::string said(probe.output.begin(), probe.output.end());
    if (!probe.exited || probe.exit_code != 0 || !said.starts_with("ok")) {
      skip_reason_ = "wine cannot run Windows programs here (exit " + std::to_string(probe.exit_code) +
                     ", output \"" + said + "\")";
      return;
    }
    std::printf("wine ready after %lld ms\n", static_cast<long long>(probe.elapsed.count()));
  }

  void SetUp() override {
    if (!skip_reason_.empty()) GTEST_SKIP() << skip_reason_;
  }

  static std::string pipe_name(std::string_view tag) {
    return R"(\\.\pipe\tolvane-wine-test-)" + std::to_string(::getpid()) + "-" + std::string(tag);
  }

  static inline std::string skip_reason_;
  static inline std::string wine_;
  static inline std::string host_;
  static inline std::string test_host_;
  static inline std::string server_;
};

TEST_F(WindowsHost, TableOfRepliesOverARealNamedPipe) {
  const auto request = bytes_of(R"({"type":"ping"})");
  const auto largest = largest_payload();
  const auto error = error_reply_frame();
  struct Case {
    const char* name;
    std::vector<std::uint8_t> input;
    Reply reply;
    std::vector<std::uint8_t> expected_output;
  };
  const Case cases[] = {
      // CR LF, lone LF and Ctrl-Z both ways: the standard streams must be binary.
      {"binary request echoed", frame(binary_payload()), Reply::Echo, frame(binary_payload())},
      {"exactly 1,048,576 bytes relayed", frame(largest), Reply::Echo, frame(largest)},
      {"trailing bytes unread", concat(frame(request), bytes_of("trailing")), Reply::Echo, frame(request)},
      {"non-JSON reply passed through", frame(request), Reply::Binary, frame(binary_payload())},
      {"reply longer than announced", frame(request), Reply::Extra, frame(bytes_of("abc"))},
      {"reply announcing 0", frame(request), Reply::EmptyFrame, error},
      {"reply above the limit", frame(request), Reply::OversizeFrame, error},
      {"server hangs up", frame(request), Reply::Close, error},
      {"server never answers (deadline shortened)", frame(request), Reply::Silent, error},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string pipe = pipe_name(std::to_string(index++));
    BackgroundProgram server({wine_, server_, "serve", pipe, std::string(reply_name(c.reply))}, {});
    ASSERT_EQ(server.read_line(60s), "ready");
    const Environment environment{{"TOLVANE_TEST_BRIDGE_PIPE", pipe},
                                  {"TOLVANE_TEST_BRIDGE_DEADLINE_MS", c.reply == Reply::Silent ? "500" : "30000"}};
    const auto run = run_program({wine_, test_host_}, c.input, environment, 90s);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output, c.expected_output);
    if (c.reply == Reply::Silent) {
      EXPECT_GE(run.elapsed, 500ms);
    }
  }
}

TEST_F(WindowsHost, BadInputFramesWriteNothing) {
  const std::vector<std::uint8_t> none;
  const struct {
    const char* name;
    std::vector<std::uint8_t> input;
  } cases[] = {
      {"empty input", {}},
      {"length 0", {0, 0, 0, 0, '{', '}'}},
      {"length 1,048,577", {0x01, 0x00, 0x10, 0x00, '{', '}'}},
      {"10 announced, 9 sent", concat({10, 0, 0, 0}, bytes_of("123456789"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = run_program({wine_, host_}, c.input, {}, 60s);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output, none);
  }
}

TEST_F(WindowsHost, NoPipeGivesTheErrorReplyAfterAboutOneSecond) {
  // The shipped program, aimed at the real pipe name, which nothing serves here.
  const auto run = run_program({wine_, host_}, frame(bytes_of("{}")), {}, 60s);
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.exit_code, 0);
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
    const auto run = run_program({wine_, server_, "client", pipe_name(check), check}, {}, {}, 60s);
    const std::string said(run.output.begin(), run.output.end());
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(said, "pass\n");
  }
}

}  // namespace
}  // namespace tolvane::native_host::testing
