#pragma once
// Runs one of the Node scripts of tests/url over a list of JSON lines and
// hands back its answer lines, one per input line.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "crypto/outside_tool.hpp"

namespace tolvane::test {

// `path` names the script in full.
inline std::vector<std::string> run_node_script_at(const std::string& path, const std::vector<std::string>& lines) {
  EXPECT_TRUE(tool_available("/usr/bin/node")) << "Node (Debian's nodejs) is not installed: run scripts/setup.sh";
  // Named by the process, so that runs at the same time keep apart.
  const std::string tag = path.substr(path.rfind('/') + 1);
  const std::string base = ::testing::TempDir() + "tolvane-" + tag + "-" + std::to_string(::getpid());
  const std::string in_path = base + "-in.txt";
  const std::string out_path = base + "-out.txt";
  {
    std::ofstream file(in_path, std::ios::binary);
    for (const std::string& line : lines) file << line << '\n';
  }
  const bool ran = run_tool("/usr/bin/node " + path + " " + in_path + " " + out_path).has_value();
  std::vector<std::string> answers;
  std::ifstream results(out_path, std::ios::binary);
  for (std::string line; std::getline(results, line);) answers.push_back(line);
  std::remove(in_path.c_str());
  std::remove(out_path.c_str());
  EXPECT_TRUE(ran) << path;
  EXPECT_EQ(answers.size(), lines.size()) << path;
  return answers;
}

// A script of tests/url by its file name.
inline std::vector<std::string> run_node_script(const char* script, const std::vector<std::string>& lines) {
  return run_node_script_at(std::string(TOLVANE_SOURCE_DIR) + "/tests/url/" + script, lines);
}

}  // namespace tolvane::test
