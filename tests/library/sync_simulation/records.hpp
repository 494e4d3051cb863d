#pragma once
// A session's records as a host reads them: every item (item.reveal, history
// included), every folder (organization.list) and the settings, each as its
// JSON text under a key that names the record: "item:ID", "folder:ID",
// "settings". A record the copy does not hold (a purged item, a deleted
// folder) reads as kAbsent.

#include <map>
#include <string>
#include <string_view>

#include "library_calls.hpp"

namespace tolvane::sync_simulation {

inline constexpr std::string_view kAbsent = "(absent)";
inline constexpr std::string_view kSettingsKey = "settings";

using Records = std::map<std::string, SecureString, std::less<>>;

std::string item_key(std::string_view id);
std::string folder_key(std::string_view id);
// The key of the record a sync.review conflict names.
std::string conflict_key(const JsonValue& conflict);

// A member's path within a record: the names of the objects it lies in and
// its own, joined by ".", an element of a set as "[ELEMENT]" after the set's
// path; in names, a backslash escapes the characters that separate steps.
std::string member_path(std::string_view outer, std::string_view name);
std::string element_path(std::string_view outer, std::string_view element);

// Every record of the session.
Records read_records(Library& library, std::string_view handle);
// One record of the session, or kAbsent.
SecureString read_record(Library& library, std::string_view handle, std::string_view key);
// The record's text in `records`, or kAbsent.
std::string_view record_text(const Records& records, std::string_view key);

}  // namespace tolvane::sync_simulation
