#pragma once
// What a record reader does with member names it does not declare and with a
// declared name met twice. Each format sets its own rule; a record's
// description names the rule of its format, so the rule is a property of the
// format and not of one code path.

#include <cstdint>

namespace tolvane {

enum class UnknownNames : std::uint8_t {
  skip,    // checked for syntax only, then dropped
  refuse,  // the record fails
  drop,    // read like a member (within the depth budget), then dropped
};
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

// The payload of a vault record: as vault files, but the value of an unknown
// member is read within the record's depth budget before it is dropped.
inline constexpr NamePolicy kRecordPayloadNames{UnknownNames::drop, RepeatedNames::refuse};

// Messages read before anything else is known about them (the request
// envelope, a device enrollment request): every name must be declared, and
// each may appear once.
inline constexpr NamePolicy kMessageNames{UnknownNames::refuse, RepeatedNames::refuse};

// Request payloads: every member must be one the record declares; the request
// reader keeps the last of repeated names before the record sees the object.
inline constexpr NamePolicy kPayloadNames{UnknownNames::refuse, RepeatedNames::keep_last};

}  // namespace tolvane
