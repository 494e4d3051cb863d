#pragma once
// One item of the password-health report: its identity, its findings with
// their explanations and the suggested actions, and how it is written as JSON.

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "security/finding_kinds.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::security {

using SecureTexts = std::vector<SecureString, SecureAllocator<SecureString>>;

struct SecurityItemRecord {
  SecureString item_id;
  SecureString item_name;
  SecureString item_type;
  std::vector<FindingKind> types;      // in the order the findings were added
  std::vector<FindingAction> actions;  // each once, in the order of first use
  SecureTexts tags;                    // sorted bytewise
  SecureString last_updated;
  std::optional<SecureString> url;
  std::optional<SecureString> folder;
  // The explanation of each kind found, by kind; a later one replaces an
  // earlier. Only the kinds among `types` have one.
  std::array<SecureString, kFindingKindCount> details;
};

// Records the finding `kind` with its explanation and suggested action.
void add_finding(SecurityItemRecord& record, FindingKind kind, std::string_view detail, FindingAction action);

// The worst severity among the record's findings; Info for none.
FindingSeverity worst_finding_severity(const SecurityItemRecord& record) noexcept;

// Appends the record as a compact JSON object, members in byte order of
// their names: actions, details, itemId, itemName, itemType, lastUpdated and
// types always; folder and url when the record has them, tags when it has
// any. The details are keyed by kind name in byte order.
void finding_record_to_json(const SecurityItemRecord& record, SecureString& out);

// Empties the record for a next item, keeping the storage of its texts and
// lists (the zeroing storage is wiped when the record is destroyed).
void clear_finding_record(SecurityItemRecord& record) noexcept;

}  // namespace tolvane::security
