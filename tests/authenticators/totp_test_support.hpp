#pragma once
// Helpers of the one-time-code tests: configurations from JSON text, and the
// code or error a call gives.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "authenticators/totp.hpp"
#include "support/json/json_reader.hpp"
#include "support/json/json_writer.hpp"

namespace tolvane::authenticators::test {

inline JsonValue json(std::string_view text) {
  Result<JsonValue, JsonReadError> value = parse_json_value(text);
  EXPECT_TRUE(value.ok()) << text;
  return value ? std::move(value.value()) : JsonValue();
}

// The code text, or "error: <message>".
inline std::string code_or_error(const Result<JsonValue, ApiError>& result) {
  if (!result) return "error: " + std::string(result.error().message);
  return std::string(result->find("code")->as_string()->view());
}

inline std::string totp_code(std::string_view config_text, std::uint64_t at) {
  return code_or_error(generate_totp_code(json(config_text), at));
}

inline std::string text_of(const JsonValue& value) { return std::string(to_json_text(value).view()); }

}  // namespace tolvane::authenticators::test
