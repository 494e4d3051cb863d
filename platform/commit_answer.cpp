/*
 * Turns the outcome of a session operation into the JSON object the host receives. A write goes
 * through the commit first, and a refused commit is answered with its error alone. A read skips
 * the commit and pairs its value with the revision the session has now.
 */
#include "platform/commit_answer.hpp"

#include "platform/vault_session.hpp"
#include "platform/vault_summary.hpp"

namespace tolvane::platform {

JsonValue changed_answer(const VaultSession& session, bool changed, std::string_view member, JsonValue output) {
  JsonObject::Members members;
  members.reserve(3);
  members.emplace_back("changed", changed);
  // With an empty name the output is dropped and the reply has two members, changed and summary;
  // with "folder" it has three, which the reservation above covers.
  if (!member.empty()) members.emplace_back(member, std::move(output));
  members.emplace_back("summary", vault_summary_of(session));
  return JsonValue(JsonObject::from_members(std::move(members)));
}

JsonValue read_answer(const LockedCall& call, std::string_view member, JsonValue value) {
  JsonObject::Members members;
  members.reserve(2);
  members.emplace_back(member, std::move(value));
  members.emplace_back("revision", call.session->revision());
  return JsonValue(JsonObject::from_members(std::move(members)));
}

Result<JsonValue, ApiError> commit_and_answer(LockedCall& call, VaultDocument&& document, std::string_view member,
                                              JsonValue output) {
  Result<bool, ApiError> changed = commit_vault_revision(*call.session, std::move(document));
  if (!changed) return fail(changed.error());
  return changed_answer(*call.session, changed.value(), member, std::move(output));
}

}  // namespace tolvane::platform
