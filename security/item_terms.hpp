#pragma once
// Lenient readers of the item members the analysis uses: a member that is
// absent or of another JSON type reads as the reader's default.

#include <string_view>
#include <vector>

#include "support/json/json_value.hpp"

namespace tolvane::security {

// The member's text, or nullptr.
const SecureString* item_text(const JsonValue& item, std::string_view key) noexcept;

// True without any deletedAt member, whatever its value.
inline bool is_active_item(const JsonValue& item) noexcept { return item.find("deletedAt") == nullptr; }

// type "login", or no type text at all.
bool is_login_item(const JsonValue& item) noexcept;

// The password text when it holds at least one byte, else nullptr.
const SecureString* item_password(const JsonValue& item) noexcept;

// The url of each urls element that is not blank, untrimmed, in order; when
// there is none, the legacy url when it is not blank; else nothing.
std::vector<std::string_view> item_url_texts(const JsonValue& item);

}  // namespace tolvane::security
