#pragma once
// Items, settings and identifiers for the autofill tests, written as JSON.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "security/service_matching.hpp"
#include "support/json/json_reader.hpp"
#include "support/json/json_value.hpp"
#include "support/json/json_writer.hpp"

namespace tolvane::security::test {

inline JsonValue json(std::string_view text) {
  auto value = parse_json_value(text);
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? std::move(value).value() : JsonValue();
}

inline std::string to_text(const JsonValue& value) {
  SecureString out;
  write_json(value, out);
  return std::string(out.view());
}

// Identifiers viewing texts that outlive the call (literals, named strings).
inline ServiceIdentifier domain(std::string_view text) { return {ServiceIdentifierKind::Domain, text}; }
inline ServiceIdentifier url(std::string_view text) { return {ServiceIdentifierKind::Url, text}; }
inline ServiceIdentifier app(std::string_view text) { return {ServiceIdentifierKind::App, text}; }

inline JsonValue settings_excluding(std::string_view hosts_json) {
  return json(std::string(R"({"autofill":{"excludedHosts":)") + std::string(hosts_json) + "}}");
}

}  // namespace tolvane::security::test
