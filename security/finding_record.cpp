/*
 * Fills, ranks, writes and empties one item's record of findings. The list of types steers all of
 * it: adding a finding appends its kind and sets the detail slot of that kind, and the other
 * functions go through the list to know which findings and slots count. Clearing makes the record
 * ready to be filled again.
 */
#include "security/finding_record.hpp"

#include <algorithm>
#include <cstdint>

#include "support/json/json_writer.hpp"

namespace tolvane::security {

void add_finding(SecurityItemRecord& record, FindingKind kind, std::string_view detail, FindingAction action) {
  // Kinds are not deduplicated here: adding Weak twice lists it twice in `types`, but leaves one
  // detail, the later.
  record.types.push_back(kind);
  record.details[static_cast<std::size_t>(kind)].assign(detail);
  if (std::find(record.actions.begin(), record.actions.end(), action) == record.actions.end()) {
    record.actions.push_back(action);
  }
}

FindingSeverity worst_finding_severity(const SecurityItemRecord& record) noexcept {
  FindingSeverity worst = FindingSeverity::Info;
  // Lower values are worse, so the minimum wins: Warning (1) with Info (2) gives Warning.
  for (const FindingKind kind : record.types) worst = std::min(worst, finding_severity(kind));
  return worst;
}

void finding_record_to_json(const SecurityItemRecord& record, SecureString& out) {
  JsonWriter json(out);
  json.begin_object();
  json.key("actions");
  json.begin_array();
  for (const FindingAction action : record.actions) json.string(finding_action_name(action));
  json.end_array();
  json.key("details");
  json.begin_object();
  std::uint32_t found = 0;
  // One bit per kind, so Weak (value 2) sets 4. A repeated kind sets the same bit again, which
  // keeps each key single in the details object; the thirteen kinds fit in 32 bits.
  for (const FindingKind kind : record.types) found |= std::uint32_t{1} << static_cast<unsigned>(kind);
  for (const FindingKind kind : finding_kinds_by_name()) {
    if ((found & (std::uint32_t{1} << static_cast<unsigned>(kind))) == 0) continue;
    json.key(finding_kind_name(kind));
    json.string(record.details[static_cast<std::size_t>(kind)].view());
  }
  json.end_object();
  const auto text = [&json](std::string_view name, std::string_view value) {
    json.key(name);
    json.string(value);
  };
  // Optional members are tested at their sorted place, which keeps the names in byte order whether
  // or not they are present.
  if (record.folder) text("folder", record.folder->view());
  text("itemId", record.item_id.view());
  text("itemName", record.item_name.view());
  text("itemType", record.item_type.view());
  text("lastUpdated", record.last_updated.view());
  if (!record.tags.empty()) {
    json.key("tags");
    json.begin_array();
    for (const SecureString& tag : record.tags) json.string(tag.view());
    json.end_array();
  }
  json.key("types");
  json.begin_array();
  for (const FindingKind kind : record.types) json.string(finding_kind_name(kind));
  json.end_array();
  if (record.url) text("url", record.url->view());
  json.end_object();
}

void clear_finding_record(SecurityItemRecord& record) noexcept {
  // Must run before `types` is cleared, since that list tells which slots are filled.
  for (const FindingKind kind : record.types) record.details[static_cast<std::size_t>(kind)].clear();
  record.item_id.clear();
  record.item_name.clear();
  record.item_type.clear();
  record.types.clear();
  record.actions.clear();
  record.tags.clear();
  record.last_updated.clear();
  // Reset rather than emptied, because the writer leaves out a member only when its optional holds
  // nothing.
  record.url.reset();
  record.folder.reset();
}

}  // namespace tolvane::security
