// The recovery policy and trash retention.
#include "items/recovery_policy.hpp"

#include <gtest/gtest.h>

#include "core/document/document_copy.hpp"
#include "item_fixture.hpp"
#include "support/api_errors.hpp"

namespace tolvane::items {
namespace {

using namespace testing;

// Tests hand the inherited `request` to the handlers. Its clock agrees with `fixed_now()` and
// `kNowText`, so the dates in the documents below are chosen around 2026-03-04T05:06:07.089Z.
class Recovery : public ItemTest {};

// Builds the JSON text of an item in the trash with a fixed `deletedAt`. `purge_after` is pasted
// between quotes without escaping, so it must not hold a quote or a backslash.
std::string trashed(std::string_view id, std::string_view purge_after) {
  return stored(id, R"("deletedAt":"2026-02-01T00:00:00.000Z","purgeAfter":")" + std::string(purge_after) + R"(")");
}

TEST_F(Recovery, ReadingTakesEachUnsignedMemberAndDefaultsTheRest) {
  EXPECT_EQ(read_recovery_policy(document_of("[]")), RecoveryPolicy{});
  // Reading does not check ranges: 5000 is kept although an update refuses anything above 3650,
  // and the last member keeps its 0. The values -1, 1.5 and "7" are not unsigned integers, so
  // those three members fall back to 24, 90 and 30.
  const auto d = document_of(
      "[]",
      R"({"recovery":{"trashRetentionDays":5000,"automaticSnapshotIntervalHours":-1,)"
      R"("automaticSnapshotRetentionDays":1.5,"maxAutomaticSnapshots":"7","restoreVerificationIntervalDays":0}})");
  EXPECT_EQ(read_recovery_policy(d), (RecoveryPolicy{5000, 24, 90, 30, 0}));
  EXPECT_EQ(text_of(write_recovery_policy(RecoveryPolicy{})),
            R"({"automaticSnapshotIntervalHours":24,"automaticSnapshotRetentionDays":90,"maxAutomaticSnapshots":30,)"
            R"("restoreVerificationIntervalDays":30,"trashRetentionDays":30})");
}

TEST_F(Recovery, RangesAreCheckedPerMember) {
  const auto d = document_of("[]");
  struct Row {
    RecoveryPolicy policy;
    bool accepted;
  };
  // Each member is tried at its edges while the others hold their defaults. Zero is accepted for
  // `trashRetentionDays` alone; the other four start at 1. The last row makes sure that the
  // largest unsigned value does not wrap into the range.
  const Row rows[] = {
      {{0, 24, 90, 30, 30}, true},           {{3650, 24, 90, 30, 30}, true}, {{3651, 24, 90, 30, 30}, false},
      {{30, 0, 90, 30, 30}, false},          {{30, 720, 90, 30, 30}, true},  {{30, 721, 90, 30, 30}, false},
      {{30, 24, 0, 30, 30}, false},          {{30, 24, 3650, 30, 30}, true}, {{30, 24, 3651, 30, 30}, false},
      {{30, 24, 90, 0, 30}, false},          {{30, 24, 90, 500, 30}, true},  {{30, 24, 90, 501, 30}, false},
      {{30, 24, 90, 30, 0}, false},          {{30, 24, 90, 30, 365}, true},  {{30, 24, 90, 30, 366}, false},
      {{UINT64_MAX, 24, 90, 30, 30}, false},
  };
  for (const Row& row : rows) {
    auto out = handle_recovery_update_policy(d, row.policy, request);
    EXPECT_EQ(out.ok(), row.accepted) << row.policy.trashRetentionDays << " " << row.policy.maxAutomaticSnapshots;
    if (out.ok()) {
      // No accepted row equals the defaults and the document stores no policy, so a handler that
      // forgot to write would read back the defaults and fail here.
      EXPECT_EQ(read_recovery_policy(out->document), row.policy);
    } else {
      EXPECT_EQ(out.error(), api_errors::invalid_recovery_policy);
    }
  }
}

// A document without a `recovery` member already has the default policy in effect. Setting those
// same defaults is therefore no change, and the member must not appear in the settings merely
// because it was asked for.
TEST_F(Recovery, TheEffectivePolicyWithNothingDueChangesNothing) {
  const auto d = document_of("[" + trashed("t", "2027-01-01T00:00:00.000Z") + "]");
  auto out = handle_recovery_update_policy(d, RecoveryPolicy{}, request);
  ASSERT_TRUE(out.ok());
  EXPECT_TRUE(core::vault_document_eq(out->document, d));
  EXPECT_EQ(out->document.settings.find("recovery"), nullptr);
  EXPECT_TRUE(out->affected_item_ids.empty());
}

TEST_F(Recovery, AChangedPolicyReplacesTheWholeMember) {
  // The stored policy reads as 7, 24, 90, 30, 30, so the request below differs in
  // `maxAutomaticSnapshots` alone. The unknown member `extra` is lost with the old object, while
  // its neighbour `other` stays.
  const auto d = document_of("[]", R"({"recovery":{"trashRetentionDays":7,"extra":true},"other":1})");
  auto out = handle_recovery_update_policy(d, RecoveryPolicy{7, 24, 90, 31, 30}, request);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(text_of(out->document.settings),
            R"({"other":1,"recovery":{"automaticSnapshotIntervalHours":24,"automaticSnapshotRetentionDays":90,)"
            R"("maxAutomaticSnapshots":31,"restoreVerificationIntervalDays":30,"trashRetentionDays":7}})");
  EXPECT_EQ(out->document.updated_at.view(), kNowText);
  expect_round_trip(out->document);
}

TEST_F(Recovery, SettingsThatAreNotAnObjectAreRefused) {
  auto d = document_of("[]");
  // The policy passed is in range and equal to the defaults, so the refusal must come from the
  // settings. It also shows that the shortcut for an unchanged policy does not hide the wrong
  // type.
  d.settings = JsonValue(JsonArray{});
  EXPECT_EQ(handle_recovery_update_policy(d, RecoveryPolicy{}, request).error(), api_errors::invalid_recovery_policy);
}

TEST_F(Recovery, AnUnchangedPolicyStillPurgesWhatIsDue) {
  // `t` is due exactly at the clock reading and `u` one millisecond later, so `t` alone goes and
  // `u` moves up to index 1. The purge by itself is enough to set `updated_at`.
  const auto d = document_of("[" + stored("a") + "," + trashed("t", "2026-03-04T05:06:07.089Z") + "," +
                             trashed("u", "2026-03-04T05:06:07.090Z") + "]");
  auto out = handle_recovery_update_policy(d, RecoveryPolicy{}, request);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(text_of(JsonValue(clone_array(out->affected_item_ids))), R"(["t"])");
  ASSERT_EQ(out->document.items.size(), 2u);
  EXPECT_EQ(text_member(out->document.items[1], "id"), "u");
  EXPECT_EQ(out->document.updated_at.view(), kNowText);
}

TEST_F(Recovery, RetentionPurgesOnlyTrashedItemsWithADueMoment) {
  const std::string due = "2020-01-01T00:00:00.000Z";
  // Some of these the document validation refuses; the rule itself still
  // decides each of them.
  auto d = document_of("[" + stored("live", R"("purgeAfter":")" + due + R"(")") + "," + trashed("t1", due) + "," +
                       stored("nomoment", R"("deletedAt":"2026-02-01T00:00:00.000Z")") + "," +
                       stored("nulltrash", R"("deletedAt":null,"purgeAfter":")" + due + R"(")") + "," +
                       stored("numeric", R"("deletedAt":"2026-02-01T00:00:00.000Z","purgeAfter":5)") + "," +
                       trashed("t2", due) + "]");
  // The rule edits `d` in place and answers the purged ids in document order. It needs `deletedAt`
  // to be present, even as null, and a text `purgeAfter` that is due. So `nulltrash` goes, while
  // `live` lacks the first, `nomoment` the second, and `numeric` has a number in its place.
  EXPECT_EQ(text_of(JsonValue(purge_due_items(d, fixed_now()))), R"(["t1","nulltrash","t2"])");
  ASSERT_EQ(d.items.size(), 3u);
  EXPECT_EQ(text_member(d.items[0], "id"), "live");
  EXPECT_EQ(text_member(d.items[1], "id"), "nomoment");
  EXPECT_EQ(text_member(d.items[2], "id"), "numeric");

  // The handler's result must pass a round trip, so this part uses a document without the odd
  // items above.
  const auto valid = document_of("[" + trashed("t1", due) + "," + stored("a") + "]");
  auto out = handle_apply_trash_retention(valid, request);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(text_of(JsonValue(clone_array(out->affected_item_ids))), R"(["t1"])");
  EXPECT_EQ(out->document.updated_at.view(), kNowText);
  expect_round_trip(out->document);

  // One millisecond before the moment there is nothing to purge, and the handler succeeds with an
  // equal document instead of reporting an error.
  const auto nothing_due = document_of("[" + trashed("t", "2026-03-04T05:06:07.090Z") + "]");
  auto kept = handle_apply_trash_retention(nothing_due, request);
  ASSERT_TRUE(kept.ok());
  EXPECT_TRUE(kept->affected_item_ids.empty());
  EXPECT_TRUE(core::vault_document_eq(kept->document, nothing_due));
}

// Instants checked with Python's datetime (ordinal days where the year is
// outside what it holds): 9999-12-31T23:59:59.999-23:59 is 253402387139999 ms
// and 0000-01-01T00:00:00+23:59 is -62167305540000 ms.
TEST_F(Recovery, DueMeansAtOrBeforeTheClockReading) {
  const std::int64_t now = fixed_now().unix_ms;  // 2026-03-04T05:06:07.089Z = 1772600767089
  ASSERT_EQ(now, 1772600767089);
  struct Row {
    std::string_view purge_after;
    // Each row brings its own clock reading, so that one moment can be tried on both sides of its
    // edge.
    std::int64_t now;
    bool due;
  };
  // Fractions are read as decimals: .09 is 90 ms and not yet due at 89 ms, .08 is 80 ms and due.
  // Digits below a millisecond count as later, so .0890001 becomes due at `now + 1`. Nine digits
  // are read, but ten digits, a lowercase `t` or `z`, and plain text give no moment and are not
  // due, which keeps the item.
  const Row rows[] = {
      {"2026-03-04T05:06:07.089Z", now, true},
      {"2026-03-04T05:06:07.090Z", now, false},
      {"2026-03-04T05:06:07.09Z", now, false},
      {"2026-03-04T05:06:07.08Z", now, true},
      {"2026-03-04T05:06:07Z", now, true},
      {"2026-03-04T05:06:08Z", now, false},
      {"2026-03-04T06:06:07.089+01:00", now, true},
      {"2026-03-04T04:06:07.090-01:00", now, false},
      {"2026-03-04T05:06:07.089000000Z", now, true},
      {"2026-03-04T05:06:07.0890001Z", now, false},
      {"2026-03-04T05:06:07.089000001Z", now, false},
      {"2026-03-04T05:06:07.0890001Z", now + 1, true},
      {"2026-03-04t05:06:07.089Z", now, false},
      {"2026-03-04T05:06:07.089z", now, false},
      {"2026-03-04T05:06:07.0890000000Z", now, false},
      {"1600-01-01T00:00:00Z", now, true},
      {"1969-12-31T23:59:59.999Z", -1, true},
      {"1969-12-31T23:59:59.999Z", -2, false},
      {"2300-01-01T00:00:00Z", now, false},
      {"2300-01-01T00:00:00Z", 10413792000000, true},
      {"2300-01-01T00:00:00Z", 10413791999999, false},
      {"9999-12-31T23:59:59.999-23:59", 253402387139999, true},
      {"9999-12-31T23:59:59.999-23:59", 253402387139998, false},
      {"0000-01-01T00:00:00+23:59", -62167305540000, true},
      {"0000-01-01T00:00:00+23:59", -62167305540001, false},
      {"not a time", now, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(purge_moment_due(row.purge_after, UtcDateTime{row.now}), row.due) << row.purge_after << " @ " << row.now;
  }
}

}  // namespace
}  // namespace tolvane::items
