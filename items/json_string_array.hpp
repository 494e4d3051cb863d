#pragma once
// The texts of a JSON array, read leniently.

#include <string_view>
#include <vector>

#include "support/json/json_value.hpp"

namespace tolvane::items {

// Calls `visit` with every string element of `array`, in order, skipping the
// other elements.
template <class Visit>
void for_each_text(const JsonArray& array, Visit&& visit) {
  for (const JsonValue& element : array) {
    if (const SecureString* text = element.as_string()) visit(text->view());
  }
}

// The array member `name` of `value`, when `value` is an object holding one.
const JsonArray* array_member(const JsonValue& value, std::string_view name) noexcept;

// The string elements of `array` in their order, as views into it; every
// other element is skipped. Never fails.
std::vector<std::string_view> json_string_array(const JsonArray& array);
// The same of the array member `name`; empty when absent or not an array.
std::vector<std::string_view> json_string_array(const JsonValue& value, std::string_view name);

}  // namespace tolvane::items
