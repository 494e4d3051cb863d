#pragma once
// Checks of the OS layer that must hold on every implementation. The Linux
// stand-in runs them under GoogleTest (os_layer_test.cpp); the Windows
// implementation runs them in a cross-built program under wine
// (tests/native_host/windows/os_layer_check.cpp). They use nothing but the
// standard library and the OS layer, so the same file builds for both.

#include <string>
#include <vector>

namespace tolvane::os_checks {

// Sets an environment variable the way the platform's own calls see it;
// a null value removes it.
using SetVariable = void (*)(const char* name, const char* value);

// Runs every check; each failure is one line of text. `scratch_dir` is an
// existing directory the checks may create and delete files in.
std::vector<std::string> run_all(SetVariable set_variable, const std::string& scratch_dir);

}  // namespace tolvane::os_checks
