#pragma once
// Runs tests/vault/enrollment_codes.py (Debian's python3-cryptography): a new
// device made outside the library, a valid enrollment code for it and the
// table of codes each check must accept or refuse.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/outside_tool.hpp"
#include "support/json/json_reader.hpp"

namespace tolvane::test {

// The script's answer for a vault id and a current time (milliseconds since
// the epoch). A missing interpreter or module is a failure, not a skip.
inline JsonValue make_enrollment_codes(std::string_view vault_id, std::int64_t now_ms) {
  if (!tool_available("/usr/bin/python3")) {
    ADD_FAILURE() << "no /usr/bin/python3";
    return JsonValue();
  }
  const auto out = run_tool("/usr/bin/python3 " + std::string(TOLVANE_SOURCE_DIR) +
                            "/tests/vault/enrollment_codes.py " + std::string(vault_id) + " " + std::to_string(now_ms));
  if (!out) {
    ADD_FAILURE() << "enrollment_codes.py failed (python3-cryptography installed?)";
    return JsonValue();
  }
  auto value = parse_json_value(*out);
  if (!value) {
    ADD_FAILURE() << "enrollment_codes.py wrote no JSON";
    return JsonValue();
  }
  return std::move(*value);
}

// The text member `name` of `value` ("" when absent).
inline std::string_view text_of(const JsonValue& value, std::string_view name) {
  const JsonValue* member = value.find(name);
  const SecureString* text = member ? member->as_string() : nullptr;
  return text ? text->view() : std::string_view();
}

}  // namespace tolvane::test
