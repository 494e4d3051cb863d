/*
 * Collects a JSON array's strings as views and skips the rest: ["a", 1, "b"] gives two texts. The
 * views own no bytes, so the array must outlive them unchanged.
 */
#include "items/json_string_array.hpp"

namespace tolvane::items {

const JsonArray* array_member(const JsonValue& value, std::string_view name) noexcept {
  const JsonValue* member = value.find(name);
  // A missing member and one of another kind both end as null, so callers need a single test.
  return member ? member->as_array() : nullptr;
}

std::vector<std::string_view> json_string_array(const JsonArray& array) {
  std::vector<std::string_view> texts;
  texts.reserve(array.size());
  for_each_text(array, [&](std::string_view text) { texts.push_back(text); });
  return texts;
}

std::vector<std::string_view> json_string_array(const JsonValue& value, std::string_view name) {
  const JsonArray* array = array_member(value, name);
  return array ? json_string_array(*array) : std::vector<std::string_view>{};
}

}  // namespace tolvane::items
