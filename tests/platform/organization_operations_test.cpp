// The folder, tag, organization and recovery operations and tag undo, driven
// through the exported request function on sessions opened in this process.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "request_test_support.hpp"
#include "service_test_support.hpp"

namespace tolvane::platform {
namespace {

using namespace request_test;
using namespace service_test;

// Sends tables of requests to sessions opened on two small items and checks, after each request,
// the reply and the session's revision, and where it matters the document text and the tag undo
// snapshot. A session starts at revision 0 and each changing commit adds one, so in the step
// tables a row's expected numbers depend on the rows before it. The refusal table instead expects
// nothing to move. The last test sets the revision directly in the session table to reach the
// limit.
std::string item(std::string_view id, std::string_view rest) {
  return R"({"id":")" + std::string(id) + R"(","name":"N )" + std::string(id) + R"(",)" + std::string(kNewYearStamps) +
         (rest.empty() ? "" : ",") + std::string(rest) + "}";
}

// Two items tagged x and y, one of them in the trash with a purge moment
// long past.
std::string tagged_items() {
  // Only a carries y, so renaming or deleting y touches one item, while x is shared with the
  // trashed t. The past purgeAfter makes t due as soon as trash retention is applied.
  return "[" + item("a", R"("tags":["x","y"])") + "," +
         item("t", R"("tags":["x"],"deletedAt":"2026-01-01T00:00:00.000Z","purgeAfter":"2026-01-02T00:00:00.000Z")") +
         "]";
}

class OrganizationOperations : public request_test::EmptyTableTest {};

// Each step runs on the same session: `changed`, the output member and the
// revision follow the commit rule; reading operations answer the revision.
TEST_F(OrganizationOperations, EveryOperationAnswersThroughItsService) {
  const std::string h = open_with(tagged_items());
  // The spaces around the name are sent on purpose: the reply must hold the trimmed name. This
  // commit takes the session to revision 1, where the step table starts.
  const std::string created = send(request("folder.create", with_session(h, R"("name":" Work ","icon":"i")")));
  ASSERT_EQ(member(created, "changed"), "true") << created;
  auto folder = parse_json_value(member(created, "folder"));
  ASSERT_TRUE(folder.ok());
  // The folder's id is known only from this reply, so the table below has to be built at run time.
  const std::string folder_id(folder.value().find("id")->as_string()->view());
  EXPECT_EQ(folder.value().find("name")->as_string()->view(), "Work");

  // An empty `changed` marks the refused row, whose whole reply is compared with the child folder
  // error; its other text members are not used.
  struct Step {
    std::string operation;
    std::string rest;
    std::string changed;  // "<none>" for the reading operations
    std::string output_member;
    std::string output;  // empty: not compared
    std::uint64_t revision;
  };
  // Carries its own quotes so that it can be spliced in as a JSON value.
  const std::string fid = "\"" + folder_id + "\"";
  const std::string policy =
      R"("policy":{"trashRetentionDays":7,"automaticSnapshotIntervalHours":24,"automaticSnapshotRetentionDays":90,)"
      R"("maxAutomaticSnapshots":30,"restoreVerificationIntervalDays":30})";
  // Rows that change something add one to the revision: folder.create above gave 1, renaming to
  // Home gives 2, moving the item gives 3, and repeating that move stays at 3. Do not reorder
  // rows. For example, w must have been added to an item before its metadata can be updated, and
  // both z and w must exist for the merge. A new changing row shifts the revision of each row
  // after it, as well as the 11 and 12 written out as text.
  const std::vector<Step> steps = {
      {"folder.update", R"("folderId":)" + fid + R"(,"name":"Work","icon":"i")", "false", "folder", "null", 1},
      {"folder.update", R"("folderId":)" + fid + R"(,"name":"Home")", "true", "folder", "", 2},
      {"folder.moveItems", R"("itemIds":["a"],"folderId":)" + fid, "true", "affectedItemIds", R"(["a"])", 3},
      {"folder.moveItems", R"("itemIds":["a"],"folderId":)" + fid, "false", "affectedItemIds", "[]", 3},
      {"folder.create", R"("name":"Child","parentId":)" + fid, "true", "folder", "", 4},
      {"folder.delete", R"("folderId":)" + fid, "", "", "", 4},  // refused: it has a child
      {"tag.create", R"("tag":"new")", "true", "created", "true", 5},
      {"tag.create", R"("tag":" new ")", "false", "created", "false", 5},
      {"tag.addToItems", R"("itemIds":["a"],"tags":["w"])", "true", "affectedItemIds", R"(["a"])", 6},
      {"tag.removeFromItems", R"("itemIds":["a"],"tag":"w")", "true", "affectedItemIds", R"(["a"])", 7},
      {"tag.updateMetadata", R"("tag":"w","icon":"star")", "true", "metadata", "", 8},
      {"tag.rename", R"("oldTag":"y","newTag":"z")", "true", "affectedItemIds", R"(["a"])", 9},
      {"tag.merge", R"("sourceTags":["z","w"],"targetTag":"x")", "true", "affectedItemIds", R"(["a"])", 10},
      {"tag.delete", R"("tag":"new")", "true", "affectedItemIds", "[]", 11},
      {"organization.list", "", "<none>", "revision", "11", 11},
      {"recovery.getPolicy", "", "<none>", "revision", "11", 11},
      {"recovery.updatePolicy", policy, "true", "purgedItemIds", R"(["t"])", 12},
      {"recovery.updatePolicy", policy, "false", "purgedItemIds", "[]", 12},
      {"recovery.applyTrashRetention", "", "false", "purgedItemIds", "[]", 12},
  };
  for (const Step& s : steps) {
    const std::string reply = send(request(s.operation, with_session(h, s.rest)));
    // Set after the request so that a failed check also prints the reply.
    SCOPED_TRACE(s.operation + " " + s.rest + " -> " + reply);
    if (s.changed.empty()) {
      EXPECT_EQ(reply, error_reply("folder_has_children", "Move or delete child folders first", "t-1"));
    } else {
      EXPECT_EQ(member(reply, "changed"), s.changed);
      // Rows without an expected output still require the member to be present.
      EXPECT_NE(member(reply, s.output_member), "<none>");
      if (!s.output.empty()) {
        EXPECT_EQ(member(reply, s.output_member), s.output);
      }
    }
    // Checked for the refused and the reading rows too, which must leave the revision alone.
    EXPECT_EQ(session_revision(h), s.revision);
  }

  const std::string listed = send(request("organization.list", with_session(h, "")));
  auto organization = parse_json_value(member(listed, "organization"));
  ASSERT_TRUE(organization.ok());
  const JsonArray& tags = *organization.value().find("tags")->as_array();
  // Only x is left: y was renamed to z, z and w were merged into x, and new was deleted.
  ASSERT_EQ(tags.size(), 1u) << listed;
  EXPECT_EQ(tags[0].find("name")->as_string()->view(), "x");
  // The trashed item t also carried x, but the policy update purged it, so a is the only one
  // counted.
  EXPECT_EQ(*tags[0].find("itemCount")->as_unsigned(), 1u);
  // Home and Child both remain, because deleting Home was refused while it had a child.
  EXPECT_EQ(organization.value().find("folders")->as_array()->size(), 2u);

  const std::string read = send(request("recovery.getPolicy", with_session(h, "")));
  // The expected text lists the members alphabetically, not in the order in which they were sent.
  EXPECT_EQ(member(read, "policy"),
            R"({"automaticSnapshotIntervalHours":24,"automaticSnapshotRetentionDays":90,"maxAutomaticSnapshots":30,)"
            R"("restoreVerificationIntervalDays":30,"trashRetentionDays":7})");
  const std::string updated = send(request("recovery.updatePolicy", with_session(h, policy)));
  EXPECT_EQ(member(updated, "policy"), member(read, "policy"));
  // Sending the same policy a third time commits nothing, so the summary still reports 12.
  EXPECT_EQ(summary_member(updated, "revision"), "12");
}

TEST_F(OrganizationOperations, RefusalsAnswerTheirErrorAndLeaveTheSession) {
  const std::string h = open_with(tagged_items());
  struct Case {
    std::string operation;
    std::string rest;
    std::string code;
    std::string message;
  };
  // All cases share one session, which works because none of them may change it. The two policy
  // rows are refused at different stages: the full policy with zeros is read and then rejected as
  // a policy, while the one holding only -1 is rejected as a payload.
  const std::vector<Case> cases = {
      {"folder.create", R"("name":"  ")", "invalid_organization", "The organization data is invalid"},
      {"folder.update", R"("folderId":"none","name":"n")", "folder_not_found", "The folder was not found"},
      {"folder.create", R"("name":"n","parentId":"none")", "invalid_folder_parent", "The parent folder is invalid"},
      {"folder.moveItems", R"("itemIds":[],"folderId":null)", "invalid_input", "The item ID list is invalid"},
      {"tag.rename", R"("oldTag":"x","newTag":"y")", "tag_exists",
       "Merge the tags instead of renaming over an existing tag"},
      {"tag.delete", R"("tag":"none")", "tag_not_found", "The tag was not found"},
      {"tag.merge", R"("sourceTags":["none"],"targetTag":"x")", "invalid_organization",
       "The organization data is invalid"},
      {"tag.updateMetadata", R"("tag":"none","deprecated":true)", "tag_not_found", "The tag was not found"},
      {"tag.undoLast", "", "tag_undo_unavailable", "There is no tag action to undo"},
      {"recovery.updatePolicy",
       R"("policy":{"trashRetentionDays":0,"automaticSnapshotIntervalHours":0,"automaticSnapshotRetentionDays":90,)"
       R"("maxAutomaticSnapshots":30,"restoreVerificationIntervalDays":30})",
       "invalid_recovery_policy", "The recovery policy is invalid"},
      {"recovery.updatePolicy", R"("policy":{"trashRetentionDays":-1})", "invalid_input",
       "The request payload is invalid"},
  };
  // Comparing the text as well as the revision catches a refusal that edits the document without
  // counting a commit.
  const std::string before = document_text(h);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation + " " + c.rest);
    EXPECT_EQ(send(request(c.operation, with_session(h, c.rest))), error_reply(c.code, c.message, "t-1"));
    EXPECT_EQ(session_revision(h), 0u);
    EXPECT_EQ(document_text(h), before);
  }
  // A handle that names no open session gets the same answer as a locked one.
  EXPECT_EQ(send(request("organization.list", R"({"sessionHandle":"gone"})")),
            error_reply("stale_session", "The vault session is locked or unavailable", "t-1"));
}

// Tag undo as sequences of operations on one session. After each step the
// reply, the revision, the snapshot's revision (none: no snapshot) and the
// document (equal to the one after an earlier step, or not compared) are
// checked.
TEST_F(OrganizationOperations, TagUndoFollowsTheRevision) {
  // An empty `answer` skips the check of the reply, as for item.list; the session's revision,
  // snapshot and document are still checked.
  struct Step {
    std::string operation;
    std::string rest;
    std::string answer;  // "changed:<bool>" or an error code
    std::uint64_t revision;
    std::optional<std::uint64_t> snapshot;
    int same_document_as = -1;  // step index whose document this one equals; -2: the opening one
  };
  struct Sequence {
    std::string name;
    std::vector<Step> steps;
  };
  const std::string rename = R"("oldTag":"x","newTag":"z")";
  // A snapshot carries the revision that its tag action produced, and undo works only while the
  // session is still at that revision. After a rename at 1, item.markUsed moves the session to 2,
  // so the undo is stale. An undo uses up the snapshot whether it succeeds or is stale, and a
  // successful one is itself a commit: the revision goes from 1 to 2 while the document returns to
  // its earlier text. Rename, delete and merge record a snapshot when they change something; a
  // later one replaces it, so undo reaches back one action only.
  const std::vector<Sequence> sequences = {
      {"fresh session", {{"tag.undoLast", "", "tag_undo_unavailable", 0, std::nullopt, -2}}},
      {"rename then undo",
       {{"tag.rename", rename, "changed:true", 1, 1},
        {"tag.undoLast", "", "changed:true", 2, std::nullopt, -2},
        {"tag.undoLast", "", "tag_undo_unavailable", 2, std::nullopt, -2}}},
      {"a later change makes it stale",
       {{"tag.rename", rename, "changed:true", 1, 1},
        {"item.markUsed", R"("itemId":"a")", "changed:true", 2, 1},
        {"tag.undoLast", "", "stale_tag_undo", 2, std::nullopt, 1},
        {"tag.undoLast", "", "tag_undo_unavailable", 2, std::nullopt, 1}}},
      {"reads and unchanged commits keep it",
       {{"tag.rename", rename, "changed:true", 1, 1},
        {"item.list", "", "", 1, 1, 0},
        {"item.setFavorite", R"("itemIds":["a"],"favorite":false)", "changed:false", 1, 1, 0},
        {"tag.rename", R"("oldTag":"y","newTag":" y")", "changed:false", 1, 1, 0},
        {"tag.rename", R"("oldTag":"none","newTag":"q")", "tag_not_found", 1, 1, 0},
        {"tag.undoLast", "", "changed:true", 2, std::nullopt, -2}}},
      {"delete then an unchanged rename",
       {{"tag.delete", R"("tag":"y")", "changed:true", 1, 1},
        {"tag.rename", R"("oldTag":"x","newTag":"x")", "changed:false", 1, 1, 0},
        {"tag.undoLast", "", "changed:true", 2, std::nullopt, -2}}},
      {"a second tag action replaces the snapshot",
       {{"tag.delete", R"("tag":"y")", "changed:true", 1, 1},
        {"tag.merge", R"("sourceTags":["x"],"targetTag":"m")", "changed:true", 2, 2},
        {"tag.undoLast", "", "changed:true", 3, std::nullopt, 0}}},
      {"the other tag operations neither record nor keep it fresh",
       {{"tag.create", R"("tag":"c")", "changed:true", 1, std::nullopt},
        {"tag.undoLast", "", "tag_undo_unavailable", 1, std::nullopt, 0},
        {"tag.rename", rename, "changed:true", 2, 2},
        {"tag.addToItems", R"("itemIds":["a"],"tags":["w"])", "changed:true", 3, 2},
        {"tag.undoLast", "", "stale_tag_undo", 3, std::nullopt, 3}}},
      {"metadata and removal make it stale too",
       {{"tag.rename", rename, "changed:true", 1, 1},
        {"tag.updateMetadata", R"("tag":"z","icon":"i")", "changed:true", 2, 1},
        {"tag.removeFromItems", R"("itemIds":["a"],"tag":"z")", "changed:true", 3, 1},
        {"tag.undoLast", "", "stale_tag_undo", 3, std::nullopt, 2}}},
  };
  for (const Sequence& sequence : sequences) {
    // Each sequence needs its own session, since its revisions count from 0 and its undo must be
    // able to return to the opening document.
    const std::string h = open_with(tagged_items());
    const std::string opening = document_text(h);
    std::vector<std::string> documents;
    for (const Step& step : sequence.steps) {
      const std::string reply = send(request(step.operation, with_session(h, step.rest)));
      SCOPED_TRACE(sequence.name + ": " + step.operation + " " + step.rest + " -> " + reply);
      // A commit's reply must also report the new revision in its summary. For errors only the
      // code is looked for, not the message.
      if (step.answer.starts_with("changed:")) {
        EXPECT_EQ("changed:" + member(reply, "changed"), step.answer);
        EXPECT_EQ(summary_member(reply, "revision"), std::to_string(step.revision));
      } else if (!step.answer.empty()) {
        EXPECT_NE(reply.find(R"("code":")" + step.answer + "\""), std::string::npos);
      }
      EXPECT_EQ(session_revision(h), step.revision);
      // Also checked after refused and unchanged steps, where the snapshot must survive unless the
      // step was an undo.
      EXPECT_EQ(tag_undo_revision(h), step.snapshot);
      // Stored before the comparison, so that an index in the table refers to the step at that
      // position, counted from 0.
      documents.push_back(document_text(h));
      if (step.same_document_as == -2) {
        EXPECT_EQ(documents.back(), opening);
      } else if (step.same_document_as >= 0) {
        EXPECT_EQ(documents.back(), documents[static_cast<std::size_t>(step.same_document_as)]);
      }
    }
    // Empties the table before the next sequence opens its session.
    lock_session_table().close_all();
  }
}

// At the revision limit a changing tag action is refused and keeps the
// snapshot; an undo there is refused and loses it.
TEST_F(OrganizationOperations, TagUndoAtTheRevisionLimit) {
  const std::string h = open_with(tagged_items());
  // The largest 64-bit value; one more commit would wrap the revision to 0.
  constexpr std::uint64_t kLast = ~std::uint64_t{0};
  {
    // The inner block gives up the table before the next request is sent.
    SessionTableGuard table = lock_session_table();
    // Leaves room for exactly one commit: the rename below takes the session from kLast - 1 to
    // kLast.
    SessionAccess::set_revision(*table.find(h), kLast - 1);
  }
  ASSERT_EQ(member(send(request("tag.rename", with_session(h, R"("oldTag":"x","newTag":"z")"))), "changed"), "true");
  EXPECT_EQ(tag_undo_revision(h), std::optional<std::uint64_t>(kLast));
  const std::string renamed = document_text(h);
  const std::string limit = error_reply("revision_limit", "The vault revision limit was reached", "t-1");
  // This would need a revision past kLast. The snapshot of the rename must survive the refusal,
  // because the delete did not take place.
  EXPECT_EQ(send(request("tag.delete", with_session(h, R"("tag":"y")"))), limit);
  EXPECT_EQ(tag_undo_revision(h), std::optional<std::uint64_t>(kLast));
  // The snapshot matches the current revision, so it is not stale; the undo fails only because its
  // own commit has no revision left.
  EXPECT_EQ(send(request("tag.undoLast", with_session(h, ""))), limit);
  EXPECT_EQ(tag_undo_revision(h), std::nullopt);
  // Neither refusal may touch the document, so x is still renamed to z.
  EXPECT_EQ(document_text(h), renamed);
  // With the snapshot gone, the answer is the missing undo and no longer the limit.
  EXPECT_EQ(send(request("tag.undoLast", with_session(h, ""))),
            error_reply("tag_undo_unavailable", "There is no tag action to undo", "t-1"));
}

}  // namespace
}  // namespace tolvane::platform
