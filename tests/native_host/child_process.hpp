#pragma once
// Runs a program the way a browser runs the host: standard input from bytes,
// standard output captured, extra environment variables, a time limit.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tolvane::native_host::testing {

using Environment = std::vector<std::pair<std::string, std::string>>;

struct ChildResult {
  bool exited = false;  // ended through exit, not a signal or the time limit
  int exit_code = -1;
  int signal = 0;  // the signal that ended it, if one did
  bool timed_out = false;
  std::vector<std::uint8_t> output;
  std::chrono::milliseconds elapsed{0};
  long long input_consumed = -1;  // how far the program read its standard input
};

// "exit code N", "signal N" or "killed at the time limit", for failure messages.
std::string ending(const ChildResult& result);

enum class OutputMode { Capture, ClosedByReader };

// argv[0] is looked up in PATH when it has no slash.
ChildResult run_program(const std::vector<std::string>& argv, std::span<const std::uint8_t> input,
                        const Environment& environment, std::chrono::milliseconds time_limit,
                        OutputMode mode = OutputMode::Capture);

// A program left running while the test goes on (a pipe server).
class BackgroundProgram {
 public:
  BackgroundProgram(const std::vector<std::string>& argv, const Environment& environment);
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;
  ~BackgroundProgram();

  // The next line of its standard output (without the newline), or nothing
  // after the time limit or at its end.
  std::string read_line(std::chrono::milliseconds time_limit);
  // Waits for it to end; false (and it is killed) after the time limit.
  bool wait(std::chrono::milliseconds time_limit, int* exit_code = nullptr);

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  std::string pending_;
};

}  // namespace tolvane::native_host::testing
