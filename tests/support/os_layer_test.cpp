// The OS layer's Linux stand-in against the checks every implementation must pass.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "os_layer_checks.hpp"

namespace tolvane {
namespace {

void set_variable(const char* name, const char* value) {
  if (value == nullptr) {
    ::unsetenv(name);
  } else {
    ::setenv(name, value, 1);
  }
}

TEST(OsLayer, PassesTheChecksOfEveryImplementation) {
  const std::filesystem::path scratch =
      std::filesystem::path(::testing::TempDir()) / ("tolvane-os-layer-" + std::to_string(::getpid()));
  std::filesystem::create_directories(scratch);
  for (const std::string& failure : os_checks::run_all(set_variable, scratch.string())) ADD_FAILURE() << failure;
  std::filesystem::remove_all(scratch);
}

}  // namespace
}  // namespace tolvane
