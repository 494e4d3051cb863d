#pragma once
// Runs an outside reference tool (Debian's python3 modules, command-line
// programs) and captures its standard output.

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

namespace tolvane::test {

inline bool tool_available(const char* path) { return ::access(path, X_OK) == 0; }

// Standard output of `command` run by the shell, or nothing when it fails.
inline std::optional<std::string> run_tool(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  if (::pclose(pipe) != 0) return std::nullopt;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Runs a python script with Debian's interpreter (where python3-cryptography
// and python3-argon2 live).
inline std::optional<std::string> run_python(const std::string& script) {
  char path[] = "/tmp/tolvane-ref-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return std::nullopt;
  ::close(fd);
  { std::ofstream(path) << script; }
  auto out = run_tool(std::string("/usr/bin/python3 ") + path);
  ::unlink(path);
  return out;
}

}  // namespace tolvane::test
