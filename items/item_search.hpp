#pragma once
// The search of the item listing. An item's search text is built afresh from
// its descriptive and secret-bearing contents (name, the display name of its
// type, username, notes, tags, addresses, custom fields with their values, the
// values of its typed sections), lower-cased, and the query is looked for in
// it. The password, one-time codes, passkeys, attachments, history, folder and
// dates are not searched. Every text here is a secret: it lives in zeroing
// storage and is reused from item to item.

#include <string_view>

#include "support/json/json_value.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::items {

class ItemSearch {
 public:
  // `lowered_query` is the query after the full lower-case mapping.
  explicit ItemSearch(SecureString lowered_query) : query_(std::move(lowered_query)) {}

  // True when the query is empty or occurs in the item's search text; a value
  // that is not an object has an empty search text.
  bool matches(const JsonValue& item);

  // The lower-cased search text of the last item matched (for tests).
  std::string_view search_text() const noexcept { return text_.view(); }

 private:
  void build_search_text(const JsonObject& item);
  void add_part(std::string_view part);
  void add_value_texts(const JsonValue& value);

  SecureString query_;
  SecureString text_;
};

// The display name of an item type word ("Login" for an absent, unknown or
// non-text type).
std::string_view item_type_display_name(const JsonValue* type) noexcept;

}  // namespace tolvane::items
