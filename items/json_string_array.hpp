#pragma once
// The texts of a JSON array, read leniently.

#include <string_view>
#include <vector>

#include "support/json/json_value.hpp"

namespace tolvane::items {

// The string elements of `array` in their order, as views into it; every
// other element is skipped. Never fails.
std::vector<std::string_view> json_string_array(const JsonArray& array);

}  // namespace tolvane::items
