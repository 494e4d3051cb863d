#pragma once
// Runs tests/vault/outside_decryptor.py (Debian's python3-cryptography and
// python3-argon2) on one input and collects what it answers and writes.

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "crypto/outside_tool.hpp"

namespace tolvane::test {

struct OutsideDecryptorRun {
  std::string answer;  // "ok", or the script's complaint
  std::string vault;   // the file it sealed a record of its own into
  std::string record;  // {"recordId": ..., "payload": ...} of that record
};

inline std::string read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// `input` is the script's input object (see the script). Python's traceback,
// if any, becomes the answer.
inline OutsideDecryptorRun run_outside_decryptor(std::string_view input) {
  static int runs = 0;
  const std::string base =
      ::testing::TempDir() + "outside-" + std::to_string(::getpid()) + "-" + std::to_string(runs++);
  const std::string in = base + "-in.json", out_vault = base + "-vault.json", out_record = base + "-record.json";
  { std::ofstream(in, std::ios::binary) << input; }
  OutsideDecryptorRun run;
  if (!tool_available("/usr/bin/python3")) {
    run.answer = "no /usr/bin/python3";
  } else {
    run.answer = run_tool("/usr/bin/python3 " + std::string(TOLVANE_SOURCE_DIR) + "/tests/vault/outside_decryptor.py " +
                          in + " " + out_vault + " " + out_record + " 2>&1 || true")
                     .value_or("could not run the script");
  }
  run.vault = read_whole_file(out_vault);
  run.record = read_whole_file(out_record);
  for (const std::string& path : {in, out_vault, out_record}) ::unlink(path.c_str());
  return run;
}

}  // namespace tolvane::test
