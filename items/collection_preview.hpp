#pragma once
// The preview of an item's type-specific contents that a list entry carries
// when the listing asks for it: descriptive facts as stored, and secrets
// reduced to harmless traces (the last four letters or digits of a number or
// key, whether an SSH private key exists, "Concealed" for a concealed custom
// field, a collapsed excerpt of a note).

#include <optional>
#include <string_view>

#include "support/json/json_value.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::items {

// Always an object; empty for logins and every type without a preview.
JsonValue build_collection_preview(const JsonObject& item);

// The last four ASCII letters and digits of the text (all when fewer), in
// their order; nothing when the text is absent or holds none.
std::optional<SecureString> last_four_alphanumerics(const SecureString* text);

// At most 160 characters of the note with its White_Space runs collapsed to
// one space, "…" appended when more follows; nothing for a note that is not a
// text or is blank.
std::optional<SecureString> note_excerpt(const JsonValue* notes);

}  // namespace tolvane::items
