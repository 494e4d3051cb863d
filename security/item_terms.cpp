#include "security/item_terms.hpp"

#include "support/text.hpp"

namespace tolvane::security {

const SecureString* item_text(const JsonValue& item, std::string_view key) noexcept {
  const JsonValue* member = item.find(key);
  return member != nullptr ? member->as_string() : nullptr;
}

bool is_login_item(const JsonValue& item) noexcept {
  const SecureString* type = item_text(item, "type");
  return type == nullptr || type->view() == "login";
}

const SecureString* item_password(const JsonValue& item) noexcept {
  const SecureString* password = item_text(item, "password");
  return password != nullptr && !password->empty() ? password : nullptr;
}

std::vector<std::string_view> item_url_texts(const JsonValue& item) {
  std::vector<std::string_view> texts;
  if (const JsonValue* urls = item.find("urls"); urls != nullptr && urls->is_array()) {
    for (const JsonValue& entry : *urls->as_array()) {
      const SecureString* url = item_text(entry, "url");
      if (url != nullptr && !is_blank(url->view())) texts.push_back(url->view());
    }
  }
  if (texts.empty()) {
    const SecureString* url = item_text(item, "url");
    if (url != nullptr && !is_blank(url->view())) texts.push_back(url->view());
  }
  return texts;
}

}  // namespace tolvane::security
