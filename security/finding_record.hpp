#pragma once
// One item of the password-health report: its identity, its findings with
// their explanations and the suggested actions, and how it is written as JSON.

#include <optional>
#include <utility>
#include <vector>

#include "security/finding_kinds.hpp"
#include "support/json/json_value.hpp"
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
  // The explanation of each kind found, one per kind; a later one replaces
  // an earlier.
  std::vector<std::pair<FindingKind, SecureString>, SecureAllocator<std::pair<FindingKind, SecureString>>> details;
};

// Records the finding `kind` with its explanation and suggested action.
void add_finding(SecurityItemRecord& record, FindingKind kind, SecureString detail, FindingAction action);

// The worst severity among the record's findings; Info for none.
FindingSeverity worst_finding_severity(const SecurityItemRecord& record) noexcept;

// The record as a JSON object: actions, details, itemId, itemName, itemType,
// lastUpdated and types always; folder, tags and url only with content. The
// texts move into the object; the record is left empty, the storage of its
// lists kept for a next record.
JsonValue finding_record_to_json(SecurityItemRecord&& record);

}  // namespace tolvane::security
