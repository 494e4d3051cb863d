// tolvane_native_host: started by the browser once per native message. It takes
// no arguments, reads no configuration and always exits with code 0.
#include "native_host/native_host.hpp"

#if defined(TOLVANE_NATIVE_HOST_TEST_HOOKS)
#include <charconv>
#include <optional>
#include <string>

#include "support/os/os.hpp"
#endif

int main() {
  tolvane::native_host::HostSettings settings;
#if defined(TOLVANE_NATIVE_HOST_TEST_HOOKS)
  // Test build only (tolvane_native_host_testhooks): the tests pick a private
  // pipe and a short deadline. The shipped program has no such inputs.
  std::optional<std::string> pipe;
  try {
    pipe = tolvane::os::environment_variable("TOLVANE_TEST_BRIDGE_PIPE");
    if (pipe) settings.pipe_path = *pipe;
    if (const auto deadline_ms = tolvane::os::environment_variable("TOLVANE_TEST_BRIDGE_DEADLINE_MS")) {
      long long ms = 0;
      const auto* end = deadline_ms->data() + deadline_ms->size();
      // At most an hour, so the deadline arithmetic cannot overflow.
      if (std::from_chars(deadline_ms->data(), end, ms).ptr == end && ms >= 0 && ms <= 3'600'000) {
        settings.deadline = std::chrono::milliseconds(ms);
      }
    }
  } catch (...) {
  }
#endif
  tolvane::native_host::run_native_host(settings);
  return 0;
}
