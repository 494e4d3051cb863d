#pragma once
// The readings of an item that belong to the security analysis and to
// autofill, on top of the document's typed view
// (core/document/document_view.hpp): a member that is absent or of another
// JSON type reads as absent.

#include <string_view>

#include "core/document/document_view.hpp"
#include "support/json/json_value.hpp"

namespace tolvane::security {

// The analysis counts an item as active without any deletedAt member,
// whatever its value.
inline bool is_active_item(const JsonValue& item) noexcept { return !doc::ItemView(item).in_trash(); }

// Autofill alone reads a `deletedAt` of null as absent.
inline bool is_trashed_for_autofill(const JsonValue& item) noexcept {
  const JsonValue* deleted = item.find(member::kDeletedAt);
  return deleted != nullptr && !deleted->is_null();
}

// Calls `visit` with each of the item's URL texts, untrimmed, in order: the
// url of each urls element that is not blank; when there is none, the legacy
// url when it is not blank; else none. `urls` and `legacy_url` are the
// item's members of those names (nullptr when absent).
template <class Visit>
void for_each_url_text(const JsonArray* urls, const JsonValue* legacy_url, Visit&& visit) {
  bool any = false;
  if (urls != nullptr) {
    for (const JsonValue& entry : *urls) {
      const SecureString* url = doc::nonblank_text(entry, member::kUrl);
      if (url == nullptr) continue;
      any = true;
      visit(url->view());
    }
  }
  if (any) return;
  const SecureString* url = doc::text(legacy_url);
  if (url != nullptr && !is_blank(url->view())) visit(url->view());
}

}  // namespace tolvane::security
