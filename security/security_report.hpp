#pragma once
// The reply of the password-health analysis: the records worst first, the
// number of findings of each kind and severity, a health score with its band,
// the dashboard's grouped counts and the data set's generation time.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "security/finding_record.hpp"
#include "support/json/json_value.hpp"

namespace tolvane::security {

using SecurityItemRecords = std::vector<SecurityItemRecord, SecureAllocator<SecurityItemRecord>>;
// The number of findings of each kind, indexed by FindingKind.
using FindingCounts = std::array<std::uint64_t, kFindingKindCount>;

// The report object (its members: analysis, generatedAt, includesSecrets,
// issues, metrics). `generated_at` is the data set's text, or null. Issues
// come worse severity first, then by the name with ASCII letters folded,
// then by item id, both compared bytewise; equal records keep their order.
JsonValue build_security_report(const SecurityItemRecords& records, const SecureString* generated_at);

// The issues of a report gathered as they are found: each record is written
// at once into one text, so a report of many issues is not first built as a
// tree of values. The report's `issues` member carries the sorted texts as
// written JSON.
class SecurityIssues {
 public:
  // Writes `record` as one more issue and counts its findings. `name` and
  // `id` are its itemName and itemId; the views must stay valid until the
  // report is built, which orders the issues by them.
  void add(const SecurityItemRecord& record, std::string_view name, std::string_view id);

 private:
  friend JsonValue security_report_of(SecurityIssues issues, const SecureString* generated_at);
  struct Issue {
    std::uint32_t block;  // the written record: a range of one of blocks_
    std::size_t begin;
    std::size_t end;
    FindingSeverity worst;
    // The first 16 bytes of the name with ASCII letters folded, big-endian
    // and padded with zeros: wherever two names differ there, these order
    // them as the whole folded names do.
    std::array<std::uint64_t, 2> name_start;
    std::string_view name;
    std::string_view id;
  };
  // The written records, in blocks that stay where they are once filled:
  // one text that grew would copy every record before it, again and again.
  std::vector<SecureString, SecureAllocator<SecureString>> blocks_;
  SecureString record_;      // the record at hand, before it joins a block
  std::size_t written_ = 0;  // the bytes of every block
  // The name bytes held here are vault content: zeroing storage.
  std::vector<Issue, SecureAllocator<Issue>> issues_;
  FindingCounts counts_{};
};

JsonValue security_report_of(SecurityIssues issues, const SecureString* generated_at);

}  // namespace tolvane::security
