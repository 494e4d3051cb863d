#pragma once
// Helpers shared by the vault-file tests.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/json/json_tree.hpp"
#include "support/json/json_writer.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::core::testing {

inline JsonTree tree_of(std::string_view text) {
  auto tree = parse_json_tree(text);
  if (!tree) {
    ADD_FAILURE() << "not JSON: " << text;
    return JsonTree{};
  }
  return std::move(*tree);
}

inline std::string plain(const SecureString& text) { return std::string(text.view()); }

// Text that needs every kind of escape, then bytes that must pass unchanged:
// slash, DEL and non-ASCII (e-acute, euro sign, an emoji).
inline constexpr std::string_view kTrickyText =
    "q\"b\\s/\x01\x08\t\n\x0c\r\x1f\x7f \xc3\xa9\xe2\x82\xac\xf0\x9f\x94\x91";
inline constexpr std::string_view kTrickyJson = R"("q\"b\\s/\u0001\b\t\n\f\r\u001f)"
                                                "\x7f \xc3\xa9\xe2\x82\xac\xf0\x9f\x94\x91\"";

}  // namespace tolvane::core::testing
