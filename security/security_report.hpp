#pragma once
// The reply of the password-health analysis: the records worst first, the
// number of findings of each kind and severity, a health score with its band,
// the dashboard's grouped counts and the data set's generation time.

#include <array>
#include <cstdint>
#include <vector>

#include "security/finding_record.hpp"
#include "security/intelligence.hpp"
#include "support/json/json_value.hpp"

namespace tolvane::security {

using SecurityItemRecords = std::vector<SecurityItemRecord, SecureAllocator<SecurityItemRecord>>;

// The report object (its members: analysis, generatedAt, includesSecrets,
// issues, metrics). `generated_at` is the data set's text, or null. Issues
// come worse severity first, then by the name with ASCII letters folded,
// then by item id, both compared bytewise; equal records keep their order.
JsonValue build_security_report(SecurityItemRecords records, const SecureString* generated_at);

// One issue of the report already written (finding_record_to_json), with
// its worst severity.
struct SecurityIssue {
  JsonValue record;
  FindingSeverity worst = FindingSeverity::Info;
};
using FindingCounts = std::array<std::uint64_t, kFindingKindCount>;

// Writes the record as one more issue (leaving it empty, its lists' storage
// kept) and counts its findings.
void add_security_issue(SecurityItemRecord&& record, std::vector<SecurityIssue>& issues, FindingCounts& counts);

// The same report from issues already written and the number of findings of
// each kind among them (indexed by FindingKind).
JsonValue security_report_of(std::vector<SecurityIssue> issues, const FindingCounts& counts,
                             const SecureString* generated_at);

}  // namespace tolvane::security
