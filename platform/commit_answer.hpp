#pragma once
// How an operation that changes the document answers: the service's new
// document goes through the session's commit gate, and the reply is
// {changed, <output member>, summary} with the summary built after the commit.
// An operation that only reads answers its value with the session's revision.

#include <string_view>
#include <utility>

#include "platform/operation_row.hpp"
#include "platform/vault_document.hpp"
#include "support/errors.hpp"
#include "support/json/json_value.hpp"
#include "support/result.hpp"

namespace tolvane::platform {

// {changed, summary}, with `output` under `member` when a member is named.
JsonValue changed_answer(const VaultSession& session, bool changed, std::string_view member = {},
                         JsonValue output = {});

// {<member>: value, revision} of an operation that only reads the session.
JsonValue read_answer(const LockedCall& call, std::string_view member, JsonValue value);

// Commits `document` (commit_vault_revision) and answers changed_answer.
Result<JsonValue, ApiError> commit_and_answer(LockedCall& call, VaultDocument&& document, std::string_view member = {},
                                              JsonValue output = {});

// A service's written document with the identifiers it lists
// (`affected_item_ids`) under `member`.
template <class Written>
Result<JsonValue, ApiError> answer_items(LockedCall& call, Result<Written, ApiError> written,
                                         std::string_view member = "affectedItemIds") {
  if (!written) return fail(written.error());
  return commit_and_answer(call, std::move(written.value().document), member,
                           JsonValue(std::move(written.value().affected_item_ids)));
}

}  // namespace tolvane::platform
