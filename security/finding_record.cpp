#include "security/finding_record.hpp"

#include <algorithm>
#include <utility>

namespace tolvane::security {

void add_finding(SecurityItemRecord& record, FindingKind kind, SecureString detail, FindingAction action) {
  record.types.push_back(kind);
  const auto same_kind = [kind](const auto& entry) { return entry.first == kind; };
  if (auto held = std::find_if(record.details.begin(), record.details.end(), same_kind); held != record.details.end()) {
    held->second = std::move(detail);
  } else {
    record.details.emplace_back(kind, std::move(detail));
  }
  if (std::find(record.actions.begin(), record.actions.end(), action) == record.actions.end()) {
    record.actions.push_back(action);
  }
}

FindingSeverity worst_finding_severity(const SecurityItemRecord& record) noexcept {
  FindingSeverity worst = FindingSeverity::Info;
  for (const FindingKind kind : record.types) worst = std::min(worst, finding_severity(kind));
  return worst;
}

JsonValue finding_record_to_json(SecurityItemRecord&& record) {
  JsonObject::Members members;
  members.reserve(10);
  JsonArray actions;
  actions.reserve(record.actions.size());
  for (const FindingAction action : record.actions) actions.emplace_back(finding_action_name(action));
  members.emplace_back(SecureString("actions"), std::move(actions));

  JsonObject::Members details;
  details.reserve(record.details.size());
  for (auto& [kind, detail] : record.details)
    details.emplace_back(SecureString(finding_kind_name(kind)), std::move(detail));
  members.emplace_back(SecureString("details"), JsonObject::from_members(std::move(details)));

  if (record.folder) members.emplace_back(SecureString("folder"), std::move(*record.folder));
  members.emplace_back(SecureString("itemId"), std::move(record.item_id));
  members.emplace_back(SecureString("itemName"), std::move(record.item_name));
  members.emplace_back(SecureString("itemType"), std::move(record.item_type));
  members.emplace_back(SecureString("lastUpdated"), std::move(record.last_updated));
  if (!record.tags.empty()) {
    JsonArray tags;
    tags.reserve(record.tags.size());
    for (SecureString& tag : record.tags) tags.emplace_back(std::move(tag));
    members.emplace_back(SecureString("tags"), std::move(tags));
  }
  JsonArray types;
  types.reserve(record.types.size());
  for (const FindingKind kind : record.types) types.emplace_back(finding_kind_name(kind));
  members.emplace_back(SecureString("types"), std::move(types));
  if (record.url) members.emplace_back(SecureString("url"), std::move(*record.url));
  record.types.clear();
  record.actions.clear();
  record.details.clear();
  record.tags.clear();
  record.url.reset();
  record.folder.reset();
  return JsonObject::from_members(std::move(members));
}

}  // namespace tolvane::security
