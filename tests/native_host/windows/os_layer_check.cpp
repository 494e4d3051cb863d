// The Windows OS layer against the checks every implementation must pass; run
// under wine by the Windows host tests. Prints "pass", or one failure a line.
// Built only by the Windows cross configuration (native_host/windows); on
// other systems this file compiles to nothing.
#ifdef _WIN32

#include <windows.h>
// clang-format off
#include <fcntl.h>
#include <io.h>
// clang-format on

#include <cstdio>
#include <string>

#include "tests/support/os_layer_checks.hpp"

namespace {

void set_variable(const char* name, const char* value) { SetEnvironmentVariableA(name, value); }

}  // namespace

int main() {
  _setmode(_fileno(stdout), _O_BINARY);
  char temp[MAX_PATH + 1];
  const DWORD length = GetTempPathA(sizeof(temp), temp);
  if (length == 0 || length > MAX_PATH) {
    std::puts("no temporary folder");
    return 1;
  }
  const auto failures = tolvane::os_checks::run_all(set_variable, std::string(temp, length));
  if (failures.empty()) std::fputs("pass\n", stdout);
  for (const std::string& failure : failures) std::printf("%s\n", failure.c_str());
  return failures.empty() ? 0 : 1;
}

#endif  // _WIN32
