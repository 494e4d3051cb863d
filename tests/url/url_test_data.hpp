#pragma once
// Reading the URL conformance data of tests/data/wpt-url.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/json/json_reader.hpp"
#include "support/json/json_value.hpp"

namespace tolvane::test {

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::string wpt_url_path(const char* name) {
  return std::string(TOLVANE_SOURCE_DIR) + "/tests/data/wpt-url/" + name;
}

// The parsed JSON file; a missing or unreadable file fails the test.
inline JsonValue load_wpt_url(const char* name) {
  const std::string text = read_file(wpt_url_path(name));
  auto value = parse_json_value(text);
  EXPECT_TRUE(value.ok()) << name;
  return value.ok() ? std::move(value).value() : JsonValue();
}

inline std::string text_member(const JsonValue& object, std::string_view name) {
  const JsonValue* member = object.find(name);
  return member != nullptr && member->as_string() != nullptr ? std::string(member->as_string()->view()) : std::string();
}

}  // namespace tolvane::test
