#pragma once
// Helpers shared by the JSON tests.

#include <string>
#include <string_view>

#include "support/json/json_reader.hpp"
#include "support/json/json_writer.hpp"

namespace tolvane::json_test {

// `depth` arrays nested around `inner`: "[[...inner...]]".
inline std::string nested_arrays(std::size_t depth, std::string_view inner = "") {
  std::string text(depth, '[');
  text.append(inner);
  text.append(depth, ']');
  return text;
}

// The compact sorted text of a parsed value, or "error: <name>".
inline std::string reread(std::string_view text) {
  auto value = parse_json_value(text);
  if (!value) return "error: " + std::string(json_read_error_name(value.error()));
  return std::string(to_json_text(*value).view());
}

}  // namespace tolvane::json_test
