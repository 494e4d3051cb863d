// Every mutating item service: a change gives a different, stamped and valid
// document; no change gives an equal one; a refusal gives an error.
#include <gtest/gtest.h>

#include <functional>

#include "core/document/document_copy.hpp"
#include "item_fixture.hpp"
#include "items/item_services.hpp"
#include "tests/support/no_reopening_bound.hpp"

namespace tolvane::items {
namespace {

using namespace testing;

// Runs the mutating item services through one table and holds them to a common rule. Each row
// calls a service on the same starting document with a fresh request and says whether the outcome
// should be a change, no change or a refusal. The services return different types, so
// document_of_outcome reduces each result to its document or its error. The loop then compares
// that document with the original and, for a change, checks its time and that it survives a round
// trip. It also checks that the service left its input alone.
enum class Outcome { Changed, Unchanged, Refused };

struct CommitCase {
  const char* name;
  Outcome outcome;
  // One signature for all rows, which hides the different arguments and result types of the
  // services.
  std::function<Result<core::TolvaneVaultPlaintext, ApiError>(const core::TolvaneVaultPlaintext&,
                                                              const ServiceContext&)>
      run;
};

// A template because the services return different success types; it needs only that each has a
// document member. The result is taken by value, so the document can be moved out instead of
// copied.
template <class Out>
Result<core::TolvaneVaultPlaintext, ApiError> document_of_outcome(Result<Out, ApiError> out) {
  // The error passes through unchanged under the new result type.
  if (!out) return fail(out.error());
  return std::move(out->document);
}

std::vector<SecureString> list(std::initializer_list<std::string_view> ids) {
  std::vector<SecureString> out;
  for (auto id : ids) out.emplace_back(id);
  return out;
}

TEST(ItemCommitRule, EveryMutatingService) {
  // a: active, normalised; t: trashed, with history.
  const auto d =
      document_of("[" + stored("a", R"("type":"login","url":"","matchSubdomains":false,"favorite":true)") + "," +
                  stored("t", R"("type":"login","url":"","matchSubdomains":false,"deletedAt":"x",)"
                              R"("history":[{"id":"v","capturedAt":"c","reason":"deleted","item":)" +
                                  stored("t") + "}]") +
                  "]");
  // The same values that "a" has in the document above, including the name that stored gives it.
  // If the two drift apart, the "update same" row turns into a change.
  const std::string same_a = R"({"name":"Item a","type":"login","url":"","matchSubdomains":false,"favorite":true})";
  // The rows pair up cases that differ only in the state of the item. For example, clearing
  // history changes "t", which has an entry, but not "a", which has none. A trashed item refuses
  // an update and a use mark, yet an earlier version of it can be restored.
  const std::vector<CommitCase> rows = {
      {"create", Outcome::Changed,
       [](auto& doc, auto& r) { return document_of_outcome(handle_item_create(doc, json(R"({"name":"n"})"), r)); }},
      {"create refused", Outcome::Refused,
       [](auto& doc, auto& r) { return document_of_outcome(handle_item_create(doc, json(R"({"id":"n"})"), r)); }},
      {"update", Outcome::Changed,
       [](auto& doc, auto& r) {
         return document_of_outcome(handle_item_update(doc, "a", json(R"({"name":"x"})"), r));
       }},
      {"update same", Outcome::Unchanged,
       [&](auto& doc, auto& r) { return document_of_outcome(handle_item_update(doc, "a", json(same_a), r)); }},
      {"update trashed", Outcome::Refused,
       [](auto& doc, auto& r) { return document_of_outcome(handle_item_update(doc, "t", json("{}"), r)); }},
      {"mark used", Outcome::Changed,
       [](auto& doc, auto& r) { return document_of_outcome(handle_item_mark_used(doc, "a", r)); }},
      {"mark used trashed", Outcome::Refused,
       [](auto& doc, auto& r) { return document_of_outcome(handle_item_mark_used(doc, "t", r)); }},
      {"restore version", Outcome::Changed,
       [](auto& doc, auto& r) { return document_of_outcome(handle_item_restore_version(doc, "t", "v", r)); }},
      {"restore version unknown", Outcome::Refused,
       [](auto& doc, auto& r) { return document_of_outcome(handle_item_restore_version(doc, "t", "w", r)); }},
      {"clear history", Outcome::Changed,
       [](auto& doc, auto& r) { return document_of_outcome(handle_item_clear_history(doc, "t", r)); }},
      {"clear no history", Outcome::Unchanged,
       [](auto& doc, auto& r) { return document_of_outcome(handle_item_clear_history(doc, "a", r)); }},
      {"favourite off", Outcome::Changed,
       [](auto& doc, auto& r) { return document_of_outcome(handle_item_set_favorite(doc, list({"a"}), false, r)); }},
      {"favourite on again", Outcome::Unchanged,
       [](auto& doc, auto& r) { return document_of_outcome(handle_item_set_favorite(doc, list({"a"}), true, r)); }},
      {"favourite unknown", Outcome::Refused,
       [](auto& doc, auto& r) { return document_of_outcome(handle_item_set_favorite(doc, list({"q"}), true, r)); }},
      {"trash", Outcome::Changed,
       [](auto& doc, auto& r) {
         // "t" is already trashed and is skipped, but "a" is enough to make this a change.
         return document_of_outcome(handle_item_trash(doc, list({"a", "t"}), r));
       }},
      {"trash trashed", Outcome::Unchanged,
       [](auto& doc, auto& r) {
         // Nothing here can be trashed: "t" already is and "q" is unknown. That is an unchanged
         // document and no error, unlike the favourite row, where an unknown id is refused.
         return document_of_outcome(handle_item_trash(doc, list({"t", "q"}), r));
       }},
      {"trash empty list", Outcome::Refused,
       [](auto& doc, auto& r) { return document_of_outcome(handle_item_trash(doc, list({}), r)); }},
      {"restore", Outcome::Changed,
       [](auto& doc, auto& r) { return document_of_outcome(handle_item_restore(doc, list({"t"}), r)); }},
      {"restore active", Outcome::Unchanged,
       [](auto& doc, auto& r) { return document_of_outcome(handle_item_restore(doc, list({"a"}), r)); }},
      {"purge", Outcome::Changed,
       [](auto& doc, auto& r) { return document_of_outcome(handle_item_purge(doc, list({"t"}), r)); }},
      {"purge active", Outcome::Unchanged,
       [](auto& doc, auto& r) { return document_of_outcome(handle_item_purge(doc, list({"a"}), r)); }},
  };
  for (const CommitCase& row : rows) {
    // A new source for each row, so the identifiers a service draws do not depend on the rows
    // before it.
    CountingRandom random;
    const ServiceContext request{fixed_now(), random, kNoReopeningBound};
    // A separate copy, taken before the call, to compare the shared document with afterwards. An
    // edit to it would also spoil the starting point of later rows.
    const auto before = core::clone_vault_document(d);
    auto out = row.run(d, request);
    EXPECT_TRUE(core::vault_document_eq(d, before)) << row.name;  // the given document is never edited
    ASSERT_EQ(out.ok(), row.outcome != Outcome::Refused) << row.name;
    // A refusal carries no document to compare.
    if (!out.ok()) continue;
    const bool equal = core::vault_document_eq(*out, d);
    // Works in both directions: a service that stamps a new time without a real change fails, and
    // so does one that reports success but leaves the document as it was.
    EXPECT_EQ(equal, row.outcome == Outcome::Unchanged) << row.name;
    if (!equal) {
      // Only a real change has to carry the time of the request.
      EXPECT_EQ(out->updated_at.view(), kNowText) << row.name;
      expect_round_trip(*out);
    }
  }
}

}  // namespace
}  // namespace tolvane::items
