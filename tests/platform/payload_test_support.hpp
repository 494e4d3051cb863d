#pragma once
// Helpers shared by the payload decoding tests.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <variant>

#include "support/json/json_reader.hpp"
#include "tests/platform/payload_decoder.hpp"

namespace tolvane::platform::payload_test {

inline JsonValue parse(std::string_view text) {
  auto parsed = parse_json_value(text);
  EXPECT_TRUE(parsed.ok()) << "test payload is not JSON: " << text;
  return parsed.ok() ? std::move(parsed).value() : JsonValue();
}

// Decodes the payload text for `operation`; a refusal must be the one
// invalid-input error, whatever the fault.
inline Result<PayloadRecord, ApiError> decode(std::string_view operation, std::string_view payload_text) {
  auto decoded = decode_operation_payload(operation, parse(payload_text));
  if (!decoded.ok()) {
    EXPECT_EQ(decoded.error().code, "invalid_input") << operation << " " << payload_text;
    EXPECT_EQ(decoded.error().message, "The request payload is invalid") << operation << " " << payload_text;
  }
  return decoded;
}

template <class R>
const R& as(const Result<PayloadRecord, ApiError>& decoded) {
  return std::get<R>(decoded.value());
}

}  // namespace tolvane::platform::payload_test
