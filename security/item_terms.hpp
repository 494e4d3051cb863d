#pragma once
// Lenient readers of the item members the analysis uses: a member that is
// absent or of another JSON type reads as the reader's default.

#include <string_view>

#include "support/json/json_value.hpp"
#include "support/text.hpp"

namespace tolvane::security {

// The member's text, or nullptr.
const SecureString* item_text(const JsonValue& item, std::string_view key) noexcept;

// True without any deletedAt member, whatever its value.
inline bool is_active_item(const JsonValue& item) noexcept { return item.find("deletedAt") == nullptr; }

// type "login", or no type text at all.
bool is_login_item(const JsonValue& item) noexcept;

// The password text when it holds at least one byte, else nullptr.
const SecureString* item_password(const JsonValue& item) noexcept;

// Calls `visit` with each of the item's URL texts, untrimmed, in order: the
// url of each urls element that is not blank; when there is none, the legacy
// url when it is not blank; else none.
template <class Visit>
void for_each_item_url_text(const JsonValue& item, Visit&& visit) {
  bool any = false;
  if (const JsonValue* urls = item.find("urls"); urls != nullptr && urls->is_array()) {
    for (const JsonValue& entry : *urls->as_array()) {
      const SecureString* url = item_text(entry, "url");
      if (url == nullptr || is_blank(url->view())) continue;
      any = true;
      visit(url->view());
    }
  }
  if (any) return;
  const SecureString* url = item_text(item, "url");
  if (url != nullptr && !is_blank(url->view())) visit(url->view());
}

}  // namespace tolvane::security
