#pragma once
// What a record reader does with member names it does not declare and with a
// declared name met twice. Each format sets its own rule; a record's
// description names the rule of its format, so the rule is a property of the
// format and not of one code path.

#include <cstdint>

namespace tolvane {

enum class UnknownNames : std::uint8_t { skip, refuse };
enum class RepeatedNames : std::uint8_t {
  refuse,     // the record fails
  keep_last,  // the last occurrence stands
};

struct NamePolicy {
  UnknownNames unknown;
  RepeatedNames repeated;
};

// Vault files: members of newer writers are skipped; a declared member written
// twice is a damaged file.
inline constexpr NamePolicy kVaultFileNames{UnknownNames::skip, RepeatedNames::refuse};

// Request payloads: every member must be one the record declares; the request
// reader keeps the last of repeated names before the record sees the object.
inline constexpr NamePolicy kPayloadNames{UnknownNames::refuse, RepeatedNames::keep_last};

}  // namespace tolvane
