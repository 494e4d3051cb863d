/*
 * Starts programs with a merged environment and redirected standard input and output, then reports
 * how they ended. run_program feeds input from memory, waits on the process and its output
 * together, and returns one result; BackgroundProgram keeps a program running, hands out its
 * output by lines and kills it on destruction unless it was already reaped. Both go through
 * spawn() and collect output with drain(), which needs a non-blocking descriptor to return while
 * the program is still alive.
 */
#include "child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <stdexcept>

extern char** environ;  // NOLINT

namespace tolvane::native_host::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Sole owner of a descriptor, with -1 meaning none. reset() can be repeated, so closing early does
// not lead to a second close at destruction.
class Fd {
 public:
  explicit Fd(int fd = -1) noexcept : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

pid_t spawn(const std::vector<std::string>& argv, const Environment& environment, int stdin_fd, int stdout_fd) {
  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const auto equals = text.find('=');
    if (equals != std::string::npos) merged[text.substr(0, equals)] = text.substr(equals + 1);
  }
  // Given values win over inherited ones: an inherited MODE=a with an override of b yields a
  // single MODE=b.
  for (const auto& [name, value] : environment) merged[name] = value;
  std::vector<std::string> env_text;
  for (const auto& [name, value] : merged) env_text.push_back(name + "=" + value);
  std::vector<char*> env_ptrs;
  // Pointers are taken only once env_text is complete, since growth could move the strings and
  // leave them dangling.
  for (auto& text : env_text) env_ptrs.push_back(text.data());
  env_ptrs.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> arg_ptrs;
  for (auto& text : args) arg_ptrs.push_back(text.data());
  arg_ptrs.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicates lose close-on-exec, so the child keeps these two while the originals close at
  // exec; standard error is inherited.
  posix_spawn_file_actions_adddup2(&actions, stdin_fd, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
  pid_t pid = -1;
  const int failed = posix_spawnp(&pid, arg_ptrs[0], &actions, nullptr, arg_ptrs.data(), env_ptrs.data());
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

// Appends what is readable now; false at end of stream.
bool drain(int fd, std::vector<std::uint8_t>& into) {
  std::uint8_t chunk[65536];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got > 0) {
      into.insert(into.end(), chunk, chunk + got);
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    // EAGAIN means empty for now, with a writer still there; a read of 0 or another error ends the
    // stream.
    return got < 0 && errno == EAGAIN;
  }
}

int exit_code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

std::string ending(const ChildResult& result) {
  if (result.timed_out) return "killed at the time limit";
  if (result.exited) return "exit code " + std::to_string(result.exit_code);
  return "signal " + std::to_string(result.signal);
}

ChildResult run_program(const std::vector<std::string>& argv, std::span<const std::uint8_t> input,
                        const Environment& environment, std::chrono::milliseconds time_limit, OutputMode mode) {
  // A memory file as standard input: its shared offset shows what was read.
  Fd input_fd(::memfd_create("host-stdin", MFD_CLOEXEC));
  if (input_fd.get() < 0) throw std::runtime_error("memfd_create failed");
  if (!input.empty() && ::write(input_fd.get(), input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    throw std::runtime_error("cannot prepare standard input");
  }
  ::lseek(input_fd.get(), 0, SEEK_SET);
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe2 failed");
  Fd read_end(pipe_fds[0]);
  Fd write_end(pipe_fds[1]);
  // The child's side blocks like any standard output.
  ::fcntl(write_end.get(), F_SETFL, 0);

  ChildResult result;
  const auto started = Clock::now();
  const pid_t pid = spawn(argv, environment, input_fd.get(), write_end.get());
  // While this copy stays open, the reader would not see end of stream after the child exits.
  write_end.reset();
  if (mode == OutputMode::ClosedByReader) read_end.reset();
  // The process's own descriptor becomes readable the moment it ends, so the
  // time taken is measured without polling steps.
  Fd process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (process.get() < 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    throw std::runtime_error("pidfd_open failed");
  }

  const auto until = started + time_limit;
  for (;;) {
    const auto now = Clock::now();
    if (now >= until) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      result.timed_out = true;
      result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
      return result;
    }
    pollfd waiting[2] = {{process.get(), POLLIN, 0}, {read_end.get(), POLLIN, 0}};
    // Rounded up: 0.4 ms left becomes 1, where truncation would give 0 and make poll spin until
    // the deadline.
    const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(until - now);
    ::poll(waiting, read_end.get() >= 0 ? 2 : 1, static_cast<int>(remaining.count()));
    // At end of stream the pipe is dropped, or its hang-up would wake later polls at once; the
    // loop then waits for the process alone.
    if (read_end.get() >= 0 && waiting[1].revents != 0 && !drain(read_end.get(), result.output)) read_end.reset();
    if (waiting[0].revents != 0) {
      result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
      int status = 0;
      ::waitpid(pid, &status, 0);
      result.exited = WIFEXITED(status);
      result.exit_code = exit_code_of(status);
      if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
      // Output written between the last drain and the exit is still in the pipe. This takes what
      // is there without waiting for end of stream, which a grandchild holding the pipe could
      // delay.
      if (read_end.get() >= 0) drain(read_end.get(), result.output);
      break;
    }
  }
  // If the child read 10 of 25 bytes this gives 10, including bytes it buffered but did not use.
  result.input_consumed = ::lseek(input_fd.get(), 0, SEEK_CUR);
  return result;
}

BackgroundProgram::BackgroundProgram(const std::vector<std::string>& argv, const Environment& environment) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  const int null_input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  try {
    pid_ = spawn(argv, environment, null_input, pipe_fds[1]);
  } catch (...) {
    ::close(null_input);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    throw;
  }
  ::close(null_input);
  ::close(pipe_fds[1]);
  output_ = pipe_fds[0];
  ::fcntl(output_, F_SETFL, O_NONBLOCK);
}

BackgroundProgram::~BackgroundProgram() {
  // wait() sets pid_ to -1 once it has reaped, so a number the system may have reused is not
  // killed.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (output_ >= 0) ::close(output_);
}

// Returns an empty string at the limit, at end of stream, and for a blank line. With "a\r\nb"
// pending it returns "a" and keeps "b" for later calls.
std::string BackgroundProgram::read_line(std::chrono::milliseconds time_limit) {
  const auto until = Clock::now() + time_limit;
  for (;;) {
    const auto newline = pending_.find('\n');
    if (newline != std::string::npos) {
      std::string line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (Clock::now() >= until) return {};
    pollfd readable{output_, POLLIN, 0};
    ::poll(&readable, 1, 10);
    std::vector<std::uint8_t> bytes;
    const bool open = drain(output_, bytes);
    pending_.append(bytes.begin(), bytes.end());
    if (!open && pending_.find('\n') == std::string::npos) return {};
  }
}

bool BackgroundProgram::wait(std::chrono::milliseconds time_limit, int* exit_code) {
  const auto until = Clock::now() + time_limit;
  int status = 0;
  while (Clock::now() < until) {
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      if (exit_code != nullptr) *exit_code = exit_code_of(status);
      return true;
    }
    ::usleep(5000);
  }
  // The program keeps running and pid_ stays set, so the caller may wait again or leave the kill
  // to the destructor.
  return false;
}

}  // namespace tolvane::native_host::testing
