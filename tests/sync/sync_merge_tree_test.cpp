// The folder tree a merge leaves. Each copy's tree is sound, but the records
// taken from the two can put folders on a loop or name folders the other copy
// deleted; the merge puts that right as the folder operations would, to the
// same tree whichever device resolves, and seals each record it changes anew
// over the revision it took, so that the copy that revision came from sees
// the change as ahead of its own.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/sync/sync_merge.hpp"
#include "support/failing_random.hpp"
#include "sync/merge_support.hpp"

namespace tolvane::core {
namespace {

using test::kSyncMoment;
using test::kSyncNow;
using test::sync_base;

// The merge's clock reading in the form items and folders carry.
constexpr std::string_view kRepairTime = "2025-05-06T07:08:09.000Z";
constexpr std::string_view kEditTime = "2024-03-01T00:00:00.000Z";
// Later edits, for moves whose order decides which one closed a loop.
constexpr std::string_view kLaterEdit = "2024-03-02T00:00:00.000Z";
constexpr std::string_view kLastEdit = "2024-03-03T00:00:00.000Z";

using Edit = std::function<void(TolvaneVaultPlaintext&)>;

JsonObject& folder_of(TolvaneVaultPlaintext& document, std::string_view id) {
  for (JsonValue& folder : document.folders) {
    if (folder.find("id")->as_string()->view() == id) return *folder.as_object();
  }
  throw std::runtime_error("no such folder");
}

JsonValue id_or_null(std::string_view id) { return id.empty() ? JsonValue(nullptr) : JsonValue(id); }

// Folder `id` put under `parent` (at the top when empty) at time `at`, as
// folder.update writes it.
Edit move_folder(std::string id, std::string parent, std::string_view at = kEditTime) {
  return [=](TolvaneVaultPlaintext& d) {
    JsonObject& folder = folder_of(d, id);
    folder.set("parentId", id_or_null(parent));
    folder.set("updatedAt", JsonValue(at));
  };
}
Edit delete_folder(std::string id) {
  return [=](TolvaneVaultPlaintext& d) {
    std::erase_if(d.folders, [&](const JsonValue& f) { return f.find("id")->as_string()->view() == id; });
  };
}
Edit file_item(std::string id, std::string folder) {
  return [=](TolvaneVaultPlaintext& d) {
    JsonObject& item = *test::item_of(d, id).as_object();
    item.set("folderId", id_or_null(folder));
    item.set("updatedAt", JsonValue(kEditTime));
  };
}

JsonValue top_folder(std::string_view id) {
  return test::json(
      R"({"id":")" + std::string(id) + R"(","name":")" + std::string(id) +
      R"(","parentId":null,"createdAt":"2024-01-01T00:00:00.000Z","updatedAt":"2024-01-01T00:00:00.000Z"})");
}

// The copy both devices start from: the base (items a, in folder f, and b)
// with the folders g, h and k at the top and a trashed item t.
const SecureString& common_text() {
  static const SecureString text = [] {
    OpenedVault common = test::open_base();
    test::save_edit(common, [](TolvaneVaultPlaintext& d) {
      for (const char* id : {"g", "h", "k"}) d.folders.push_back(top_folder(id));
      JsonValue trashed = test::new_item("t", "Trashed");
      trashed.as_object()->set("deletedAt", JsonValue(std::string_view("2024-02-01T00:00:00.000Z")));
      d.items.push_back(std::move(trashed));
    });
    return test::file_text(common.vault.file);
  }();
  return text;
}

// A copy of the common one with `edits` saved by `device`.
SecureString edited_text(const SecureBytes& device, const std::vector<Edit>& edits) {
  OpenedVault session = test::open_copy(common_text().view(), device);
  test::save_edit(session, [&](TolvaneVaultPlaintext& d) {
    for (const Edit& edit : edits) edit(d);
  });
  return test::file_text(session.vault.file);
}

// "folder>parent ... | item>folder ...", each by id, "-" for none.
std::string tree_of(const TolvaneVaultPlaintext& document) {
  auto link = [](const JsonValue& value, std::string_view name) {
    const JsonValue* id = value.find(name);
    return id != nullptr && id->as_string() ? std::string(id->as_string()->view()) : std::string("-");
  };
  std::map<std::string, std::string> folders;
  std::map<std::string, std::string> items;
  for (const JsonValue& f : document.folders) folders[link(f, "id")] = link(f, "parentId");
  for (const JsonValue& i : document.items) items[link(i, "id")] = link(i, "folderId");
  std::string out;
  for (const auto& [id, parent] : folders) out += id + ">" + parent + " ";
  out += "|";
  for (const auto& [id, folder] : items) out += " " + id + ">" + folder;
  return out;
}

const RecordRevisionV3* find_revision(const VaultFileV3& file, std::string_view record_id) {
  for (const RecordRevisionV3& r : file.records) {
    if (r.record_id.view() == record_id) return &r;
  }
  return nullptr;
}

// `here` (the text of one copy, opened by `device`) resolves with `there`;
// every check of the merged file is made here, and the merged tree written
// to `tree`. `repaired` lists the entity ids of the records the repair must
// change, in the order the file lists them.
void resolve_and_check(std::string_view here, const SecureBytes& device, std::string_view there,
                       const std::string& repaired, std::string& tree) {
  const VaultFileV3 here_before = test::read_file(here);
  const VaultFileV3 there_file = test::read_file(there);
  OpenedVault session = test::open_copy(here, device);
  auto merged =
      merge_sync(session.vault, test::read_file(there), {}, kSyncMoment, kNoReopeningBound, system_random_source());
  ASSERT_TRUE(merged.ok());
  const VaultFileV3& file = session.vault.file;
  std::string sealed_here;
  // The copies reviewing the merged file, opened once each when needed.
  std::map<const VaultFileV3*, SyncComparison> reviews;
  for (const RecordRevisionV3& revision : file.records) {
    const RecordPayloadV3& payload = session.vault.record_map.find(revision.record_id.view())->second;
    const std::string_view type = payload.entity_type.view();
    if (type != "item" && type != "folder") continue;
    const RecordRevisionV3* mine = find_revision(here_before, revision.record_id.view());
    const RecordRevisionV3* theirs = find_revision(there_file, revision.record_id.view());
    if ((mine != nullptr && revision == *mine) || (theirs != nullptr && revision == *theirs)) continue;
    SCOPED_TRACE(std::string(payload.entity_id.view()));
    sealed_here += std::string(payload.entity_id.view()) + " ";
    // Signed here, at the file's time, over the revision one copy held.
    EXPECT_EQ(revision.device_id.view(), session.vault.device_identity.device_id.view());
    EXPECT_EQ(revision.timestamp.view(), file.header.updated_at.view());
    ASSERT_TRUE(revision.parent_revision_id.has_value());
    const std::string_view parent = revision.parent_revision_id->view();
    const VaultFileV3* taken_from = mine != nullptr && mine->revision_id.view() == parent       ? &here_before
                                    : theirs != nullptr && theirs->revision_id.view() == parent ? &there_file
                                                                                                : nullptr;
    ASSERT_NE(taken_from, nullptr);
    const JsonValue& data = *payload.data;
    EXPECT_EQ(data.find("updatedAt")->as_string()->view(), kRepairTime);
    if (type == "folder") {
      EXPECT_TRUE(data.find("parentId")->is_null());
    } else {
      EXPECT_TRUE(data.find("folderId")->is_null());
      // The item as it was, kept as folder.delete keeps it.
      const JsonArray& history = *data.find("history")->as_array();
      ASSERT_FALSE(history.empty());
      const JsonValue& entry = history.back();
      EXPECT_EQ(entry.find("reason")->as_string()->view(), "folder-removed");
      EXPECT_EQ(entry.find("capturedAt")->as_string()->view(), kRepairTime);
      EXPECT_TRUE(entry.find("item")->find("folderId")->is_string());
      EXPECT_EQ(entry.find("item")->find("history"), nullptr);
    }
    // The copy the taken revision came from sees the merged record as ahead.
    auto review = reviews.find(taken_from);
    if (review == reviews.end()) {
      OpenedVault reviewer = test::open_copy(taken_from == &here_before ? here : there);
      auto compared = compare_sync_state(reviewer.vault, test::copy_file(file));
      ASSERT_TRUE(compared.ok());
      review = reviews.emplace(taken_from, std::move(*compared)).first;
    }
    const auto side = review->second.default_choices.find(revision.record_id.view());
    ASSERT_NE(side, review->second.default_choices.end());
    EXPECT_EQ(side->second, SyncSide::remote);
    for (const SyncRecordConflict& conflict : review->second.status.record_conflicts) {
      EXPECT_NE(conflict.record_id.view(), revision.record_id.view());
    }
  }
  EXPECT_EQ(sealed_here, repaired);
  test::expect_merged_file_opens(session.vault, *merged, test::kPassword,
                                 {{"att-a", std::string(test::kAttachmentBytes)}});
  tree = tree_of(*merged);
}

TEST(SyncMergeTree, RepairsTheTreeTheSameWayFromEitherSide) {
  struct Case {
    const char* name;
    std::vector<Edit> local;
    std::vector<Edit> remote;
    const char* tree;
    // The records repaired: entity type and id.
    std::vector<std::pair<const char*, const char*>> repaired;
  };
  // Of each loop, only the folder moved last goes to the top.
  const Case cases[] = {
      {"two folders each moved under the other: the later move undone",
       {move_folder("g", "h", kLaterEdit)},
       {move_folder("h", "g")},
       "f>- g>- h>g k>- | a>f b>- t>-",
       {{"folder", "g"}}},
      {"two folders each moved under the other at one time: the greater id lifted",
       {move_folder("g", "h")},
       {move_folder("h", "g")},
       "f>- g>h h>- k>- | a>f b>- t>-",
       {{"folder", "h"}}},
      {"a loop of three",
       {move_folder("g", "h")},
       {move_folder("h", "k", kLastEdit), move_folder("k", "g", kLaterEdit)},
       "f>- g>h h>- k>g | a>f b>- t>-",
       {{"folder", "h"}}},
      {"two loops, one folder lifted from each",
       {move_folder("g", "h", kLaterEdit), move_folder("k", "f")},
       {move_folder("h", "g"), move_folder("f", "k", kLaterEdit)},
       "f>- g>- h>g k>f | a>f b>- t>-",
       {{"folder", "f"}, {"folder", "g"}}},
      {"a folder moved under a deleted folder",
       {delete_folder("g")},
       {move_folder("h", "g")},
       "f>- h>- k>- | a>f b>- t>-",
       {{"folder", "h"}}},
      {"an item and a trashed item filed in a deleted folder",
       {delete_folder("g")},
       {file_item("b", "g"), file_item("t", "g")},
       "f>- h>- k>- | a>f b>- t>-",
       {{"item", "b"}, {"item", "t"}}},
      // k, moved last of all, hangs under the loop: it is no part of it.
      {"a loop with a folder and an item under it",
       {move_folder("g", "h", kLaterEdit), move_folder("k", "g", kLastEdit), file_item("b", "k")},
       {move_folder("h", "g")},
       "f>- g>- h>g k>g | a>f b>k t>-",
       {{"folder", "g"}}},
      {"a loop and a folder under a deleted one",
       {move_folder("g", "h"), delete_folder("f")},
       {move_folder("h", "g", kLaterEdit), move_folder("k", "f")},
       "g>h h>- k>- | a>- b>- t>-",
       {{"folder", "h"}, {"folder", "k"}, {"item", "a"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SecureString local = edited_text(sync_base().device, c.local);
    const SecureString remote = edited_text(sync_base().peer, c.remote);
    // The records repaired, in the order the merged file lists them.
    std::map<std::string, std::string> by_record;
    for (const auto& [type, id] : c.repaired) by_record[std::string(test::record_id_of(type, id).view())] = id;
    std::string repaired;
    for (const auto& [record, id] : by_record) repaired += id + " ";

    std::string here;
    std::string there;
    {
      SCOPED_TRACE("resolved by the first device");
      resolve_and_check(local.view(), sync_base().device, remote.view(), repaired, here);
    }
    {
      SCOPED_TRACE("resolved by the other");
      resolve_and_check(remote.view(), sync_base().peer, local.view(), repaired, there);
    }
    EXPECT_EQ(here, c.tree);
    EXPECT_EQ(there, c.tree);
  }
}

// A draw that fails in the repair (a history entry, a repaired record's
// revision) or after it leaves the session's vault as it was, the payloads
// it replaced among the session's own included.
TEST(SyncMergeTree, AFailedDrawLeavesTheVaultAsItWas) {
  // The session filed its own items in the folder the other copy deleted.
  const SecureString mine = edited_text(sync_base().peer, {file_item("b", "g"), file_item("t", "g")});
  const SecureString theirs = edited_text(sync_base().device, {delete_folder("g")});
  OpenedVault session = test::open_copy(mine.view(), sync_base().peer);
  const std::string before = test::vault_state(session.vault);

  testing::FailingRandom random;
  std::size_t draws = 0;
  {
    OpenedVault trial = test::open_copy(mine.view(), sync_base().peer);
    ASSERT_TRUE(
        merge_sync(trial.vault, test::read_file(theirs.view()), {}, kSyncMoment, kNoReopeningBound, random).ok());
    draws = random.draws();
  }
  // Two history entries, two revisions for them, the structure record, the manifest.
  ASSERT_EQ(draws, 9u);
  for (std::size_t k = 1; k <= draws; ++k) {
    SCOPED_TRACE(k);
    random.reset_draws();
    random.fail_from(k);
    auto merged = merge_sync(session.vault, test::read_file(theirs.view()), {}, kSyncMoment, kNoReopeningBound, random);
    ASSERT_FALSE(merged.ok());
    EXPECT_EQ(merged.error().kind, CoreErrorKind::RandomFailure);
    EXPECT_EQ(test::vault_state(session.vault), before);
  }
}

// A file written elsewhere may hold a tree the folder operations never make:
// it opens and reviews as any other, and only the merge's output is put right.
TEST(SyncMergeTree, AFileWithABrokenTreeStillOpensAndReviews) {
  const SecureString broken =
      edited_text(sync_base().device, {move_folder("g", "h"), move_folder("h", "g"), move_folder("f", "f"),
                                       file_item("b", "nowhere"), move_folder("k", "gone")});
  auto opened = open_vault_v3(test::read_file(broken.view()), as_bytes(test::kPassword), std::nullopt,
                              test::identity_from(sync_base().device), kSyncNow, system_random_source());
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(tree_of(opened->document), "f>f g>h h>g k>gone | a>f b>nowhere t>-");
  auto review = review_sync(opened->vault, test::read_file(common_text().view()));
  ASSERT_TRUE(review.ok());
  EXPECT_EQ(review->relationship, SyncRelationship::local_ahead);

  auto merged = merge_sync(opened->vault, test::read_file(common_text().view()), {}, kSyncMoment, kNoReopeningBound,
                           system_random_source());
  ASSERT_TRUE(merged.ok());
  // f is its own parent, a loop of one; g and h were moved at one time: h,
  // the greater id, goes to the top.
  EXPECT_EQ(tree_of(*merged), "f>- g>h h>- k>- | a>f b>- t>-");
}

}  // namespace
}  // namespace tolvane::core
