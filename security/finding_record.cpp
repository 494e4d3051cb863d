#include "security/finding_record.hpp"

#include <algorithm>
#include <cstdint>

#include "support/json/json_writer.hpp"

namespace tolvane::security {

namespace {

// The names of kinds and actions are lower-case ASCII words and hyphens:
// written as they stand.
void append_name(SecureString& out, std::string_view name) {
  out += '"';
  out += name;
  out += '"';
}

// `,"name":` followed by the text as a JSON string.
void append_text_member(SecureString& out, std::string_view name, std::string_view text) {
  out += ",\"";
  out += name;
  out += "\":";
  append_json_string(out, text);
}

}  // namespace

void add_finding(SecurityItemRecord& record, FindingKind kind, std::string_view detail, FindingAction action) {
  record.types.push_back(kind);
  record.details[static_cast<std::size_t>(kind)].assign(detail);
  if (std::find(record.actions.begin(), record.actions.end(), action) == record.actions.end()) {
    record.actions.push_back(action);
  }
}

FindingSeverity worst_finding_severity(const SecurityItemRecord& record) noexcept {
  FindingSeverity worst = FindingSeverity::Info;
  for (const FindingKind kind : record.types) worst = std::min(worst, finding_severity(kind));
  return worst;
}

void finding_record_to_json(const SecurityItemRecord& record, SecureString& out) {
  out += R"({"actions":[)";
  for (std::size_t i = 0; i < record.actions.size(); ++i) {
    if (i != 0) out += ',';
    append_name(out, finding_action_name(record.actions[i]));
  }
  out += R"(],"details":{)";
  std::uint32_t found = 0;
  for (const FindingKind kind : record.types) found |= std::uint32_t{1} << static_cast<unsigned>(kind);
  bool first = true;
  for (const FindingKind kind : finding_kinds_by_name()) {
    if ((found & (std::uint32_t{1} << static_cast<unsigned>(kind))) == 0) continue;
    if (!first) out += ',';
    first = false;
    append_name(out, finding_kind_name(kind));
    out += ':';
    append_json_string(out, record.details[static_cast<std::size_t>(kind)].view());
  }
  out += '}';
  if (record.folder) append_text_member(out, "folder", record.folder->view());
  append_text_member(out, "itemId", record.item_id.view());
  append_text_member(out, "itemName", record.item_name.view());
  append_text_member(out, "itemType", record.item_type.view());
  append_text_member(out, "lastUpdated", record.last_updated.view());
  if (!record.tags.empty()) {
    out += R"(,"tags":[)";
    for (std::size_t i = 0; i < record.tags.size(); ++i) {
      if (i != 0) out += ',';
      append_json_string(out, record.tags[i].view());
    }
    out += ']';
  }
  out += R"(,"types":[)";
  for (std::size_t i = 0; i < record.types.size(); ++i) {
    if (i != 0) out += ',';
    append_name(out, finding_kind_name(record.types[i]));
  }
  out += ']';
  if (record.url) append_text_member(out, "url", record.url->view());
  out += '}';
}

void clear_finding_record(SecurityItemRecord& record) noexcept {
  for (const FindingKind kind : record.types) record.details[static_cast<std::size_t>(kind)].clear();
  record.item_id.clear();
  record.item_name.clear();
  record.item_type.clear();
  record.types.clear();
  record.actions.clear();
  record.tags.clear();
  record.last_updated.clear();
  record.url.reset();
  record.folder.reset();
}

}  // namespace tolvane::security
