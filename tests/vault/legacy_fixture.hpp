#pragma once
// Generation-1 and generation-2 vault files written by an outside writer
// (tests/vault/legacy_writer.py, Debian's python3-cryptography and
// python3-argon2), at the cheapest Argon2 cost the structure check accepts.

#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "crypto/outside_tool.hpp"
#include "support/json/json_reader.hpp"
#include "support/json/json_writer.hpp"

namespace tolvane::test {

struct LegacySpec {
  int generation;
  std::string password;
  std::optional<std::string> keyfile_base64;  // standard base64
  std::string plaintext;                      // the bytes to encrypt
};

struct LegacyFile {
  std::string vault;    // the file's text
  std::string key_hex;  // the file key the writer derived
};

// Writes every spec in one run of the writer; throws when it fails.
inline std::vector<LegacyFile> write_legacy_files(const std::vector<LegacySpec>& specs) {
  SecureString input(std::string_view("["));
  for (const LegacySpec& spec : specs) {
    if (input.size() > 1) input.push_back(',');
    input.append("{\"generation\":" + std::to_string(spec.generation) + ",\"password\":");
    append_json_string(input, spec.password);
    input.append(",\"keyfile\":");
    if (spec.keyfile_base64) {
      append_json_string(input, *spec.keyfile_base64);
    } else {
      input.append("null");
    }
    input.append(",\"plaintext\":");
    append_json_string(input, spec.plaintext);
    input.push_back('}');
  }
  input.push_back(']');
  const std::string base = ::testing::TempDir() + "legacy-writer-" + std::to_string(::getpid());
  const std::string in = base + "-in.json", out = base + "-out.json";
  { std::ofstream(in, std::ios::binary) << input.view(); }
  const auto answer = run_tool("/usr/bin/python3 " + std::string(TOLVANE_SOURCE_DIR) +
                               "/tests/vault/legacy_writer.py " + in + " " + out + " 2>&1");
  ::unlink(in.c_str());
  std::stringstream text;
  text << std::ifstream(out, std::ios::binary).rdbuf();
  ::unlink(out.c_str());
  if (!answer || *answer != "ok") throw std::runtime_error("legacy_writer.py failed");
  auto parsed = parse_json_value(text.str());
  if (!parsed || !parsed->is_array()) throw std::runtime_error("legacy_writer.py wrote no array");
  std::vector<LegacyFile> files;
  for (const JsonValue& entry : *parsed->as_array()) {
    files.push_back(
        {std::string(entry.find("vault")->as_string()->view()), std::string(entry.find("key")->as_string()->view())});
  }
  if (files.size() != specs.size()) throw std::runtime_error("legacy_writer.py wrote the wrong count");
  return files;
}

// `text` with the value of its (only) "ciphertext" member replaced.
inline std::string with_ciphertext(std::string text, std::string_view ciphertext) {
  const std::string key = "\"ciphertext\":\"";
  const std::size_t start = text.find(key) + key.size();
  return text.replace(start, text.find('"', start) - start, ciphertext);
}

// `text` with the first `from` replaced by `to`; throws when it is missing.
inline std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  if (at == std::string::npos) throw std::runtime_error("fixture text not found: " + std::string(from));
  return text.replace(at, from.size(), to);
}

}  // namespace tolvane::test
