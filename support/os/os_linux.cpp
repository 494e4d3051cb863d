// Linux stand-in for the Windows OS layer.
#include <pthread.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "support/os/os.hpp"

namespace tolvane::os {

bool system_random(std::span<std::uint8_t> out) noexcept {
  std::size_t done = 0;
  while (done < out.size()) {
    // getrandom may hand back fewer bytes than asked, for instance when a signal cuts a large
    // request short, so each pass resumes at `done`.
    const ssize_t got = ::getrandom(out.data() + done, out.size() - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}

std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe)
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// errno is read only after unlink has failed; a file that was already missing counts as deleted.
bool delete_file(const std::string& path) noexcept { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

bool is_absolute_path(const std::string& path) noexcept { return !path.empty() && path.front() == '/'; }

std::string join_path(const std::string& base, const std::string& name) {
  // "/a/" and "b" give "/a/b", the same as "/a" and "b".
  if (!base.empty() && base.back() == '/') return base + name;
  return base + '/' + name;
}

namespace {
// Lives on the stack of run_with_stack and borrows its arguments, which holds only because that
// call joins the thread before it returns.
struct ThreadWork {
  const std::function<void()>* work;
  std::exception_ptr error;
  const char* name = nullptr;
};
void* thread_entry(void* arg) {
  auto* job = static_cast<ThreadWork*>(arg);
  if (job->name != nullptr) {
    // pthread_setname_np refuses a longer name outright instead of cutting it, so snprintf keeps
    // 15 bytes and the terminator.
    char shortened[16] = {};
    std::snprintf(shortened, sizeof shortened, "%s", job->name);
    (void)pthread_setname_np(pthread_self(), shortened);
  }
  // An exception escaping a thread's entry function would end the process, so it is carried back
  // to the waiting caller.
  try {
    (*job->work)();
  } catch (...) {
    job->error = std::current_exception();
  }
  return nullptr;
}
}  // namespace

bool run_with_stack(std::size_t stack_bytes, const std::function<void()>& work) {
  return run_with_stack(stack_bytes, nullptr, work);
}

std::string current_thread_name() {
  char name[16] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return {};
  return name;
}

bool run_with_stack(std::size_t stack_bytes, const char* name, const std::function<void()>& work) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  ThreadWork job{&work, nullptr, name};
  pthread_t thread;
  // A stack size the system rejects, such as one below its minimum, stops here before any thread
  // is created.
  const bool started =
      pthread_attr_setstacksize(&attr, stack_bytes) == 0 && pthread_create(&thread, &attr, thread_entry, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!started) return false;
  // The join comes first: it makes the thread's write to job.error visible and keeps `job` alive
  // while the thread uses it.
  pthread_join(thread, nullptr);
  if (job.error) std::rethrow_exception(job.error);
  return true;
}

}  // namespace tolvane::os
