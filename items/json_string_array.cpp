#include "items/json_string_array.hpp"

namespace tolvane::items {

std::vector<std::string_view> json_string_array(const JsonArray& array) {
  std::vector<std::string_view> texts;
  texts.reserve(array.size());
  for (const JsonValue& element : array) {
    if (const SecureString* text = element.as_string()) texts.push_back(text->view());
  }
  return texts;
}

}  // namespace tolvane::items
