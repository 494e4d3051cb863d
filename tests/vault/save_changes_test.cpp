// A save that reads only what the commits since the last save changed
// (DocumentChanges) builds the same file as one that reads the whole
// document: the same records in the same order, the same payloads, new
// revisions for the same records; and its file reopens to the document.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/document/document_changes.hpp"
#include "core/document/document_copy.hpp"
#include "core/document/validation.hpp"
#include "core/vault/file_rebuild.hpp"
#include "core/vault/manifest.hpp"
#include "core/vault/reseal.hpp"
#include "core/vault/vault_create.hpp"
#include "core/vault/vault_open.hpp"
#include "core/vault/vault_structure.hpp"
#include "vault/vault_fixture.hpp"

namespace tolvane::core {
namespace {

std::string item_json(std::string_view id, std::string_view name) {
  return std::string(R"({"id":")") + std::string(id) + R"(","name":")" + std::string(name) +
         R"(","createdAt":"2024-01-01T00:00:00Z","updatedAt":"2024-01-01T00:00:00Z"})";
}

std::string folder_json(std::string_view id, std::string_view name) {
  return item_json(id, name);  // folders carry the same four texts
}

TolvaneVaultPlaintext starting_document() {
  const std::string text =
      R"({"version":1,"id":"d","createdAt":"2024-01-01T00:00:00Z","updatedAt":"2024-01-02T00:00:00Z","items":[)" +
      item_json("a", "A") + "," + item_json("b", "B") + "," + item_json("c", "C") + "," + item_json("d", "D") +
      "],\"folders\":[" + folder_json("f1", "One") + "," + folder_json("f2", "Two") + R"(],"settings":{}})";
  return parse_vault_plaintext(text).value();
}

using test::file_text;
using test::kCheapest;
using test::kNow;
using test::kPassword;

OpenedVault reopen(const SecureString& text) {
  auto file = std::get<VaultFileV3>(inspect_vault(text.view()).value());
  return open_vault_v3(std::move(file), as_bytes(kPassword), std::nullopt, std::nullopt, kNow, system_random_source())
      .value();
}

JsonObject& item(TolvaneVaultPlaintext& d, std::size_t i) { return *d.items[i].as_object(); }

void touch(TolvaneVaultPlaintext& d, std::string_view at) { d.updated_at = SecureString(at); }

// One session: its vault, its document and what changed since its last save.
struct Session {
  OpenedVault opened;
  DocumentChanges changes;

  // A commit: the edit on a copy that then replaces the document.
  void commit(const std::function<void(TolvaneVaultPlaintext&)>& edit) {
    TolvaneVaultPlaintext edited = clone_vault_document(opened.document);
    edit(edited);
    changes.note(opened.document, edited);
    opened.document = std::move(edited);
  }
  // recordId -> revisionId of the file's records, in their order.
  std::vector<std::pair<std::string, std::string>> revisions() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const RecordRevisionV3& r : opened.vault.file.records) {
      out.emplace_back(std::string(r.record_id.view()), std::string(r.revision_id.view()));
    }
    return out;
  }
};

// The record ids whose revision is not the one it was.
std::vector<std::string> resealed(const std::vector<std::pair<std::string, std::string>>& before,
                                  const std::vector<std::pair<std::string, std::string>>& after) {
  const std::map<std::string, std::string> was(before.begin(), before.end());
  std::vector<std::string> out;
  for (const auto& [record_id, revision_id] : after) {
    const auto it = was.find(record_id);
    if (it == was.end() || it->second != revision_id) out.push_back(record_id);
  }
  return out;
}

struct Step {
  const char* name;
  // Each edit is one commit; the save comes after the last.
  std::vector<std::function<void(TolvaneVaultPlaintext&)>> commits;
};

// Two sessions of one file: one saves reading the whole document, the other
// reading only what its commits noted; every commit goes to both.
struct SessionPair {
  Session whole;
  Session partial;

  explicit SessionPair(const SecureString& file) : whole{reopen(file), {}}, partial{reopen(file), {}} {
    // The first starts from a save; the second from what opening found: its
    // records hold its document, and its first save reads nothing again.
    EXPECT_TRUE(
        rebuild_vault_file(whole.opened.vault, whole.opened.document, kNoReopeningBound, system_random_source()).ok());
    EXPECT_FALSE(partial.opened.changes.everything());
    partial.changes = std::move(partial.opened.changes);
  }

  void commit(const std::function<void(TolvaneVaultPlaintext&)>& edit) {
    whole.commit(edit);
    partial.commit(edit);
  }

  // Saves both: the same records in the same order, resealed alike, holding
  // the same payloads, under a manifest that verifies.
  void save_and_compare() {
    const auto whole_before = whole.revisions();
    const auto partial_before = partial.revisions();
    ASSERT_TRUE(vault_document_eq(whole.opened.document, partial.opened.document));
    ASSERT_TRUE(
        rebuild_vault_file(whole.opened.vault, whole.opened.document, kNoReopeningBound, system_random_source()).ok());
    ASSERT_TRUE(rebuild_vault_file(partial.opened.vault, partial.opened.document, partial.changes, kNoReopeningBound,
                                   system_random_source())
                    .ok());
    EXPECT_TRUE(partial.changes.item_ids().empty() && partial.changes.folder_ids().empty());

    const auto whole_after = whole.revisions();
    const auto partial_after = partial.revisions();
    ASSERT_EQ(whole_after.size(), partial_after.size());
    for (std::size_t i = 0; i < whole_after.size(); ++i) EXPECT_EQ(whole_after[i].first, partial_after[i].first);
    EXPECT_EQ(resealed(whole_before, whole_after), resealed(partial_before, partial_after));
    const RecordMap& a = whole.opened.vault.record_map;
    const RecordMap& b = partial.opened.vault.record_map;
    ASSERT_EQ(a.size(), b.size());
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
      EXPECT_EQ(i->first, j->first);
      EXPECT_TRUE(i->second == j->second);
    }
    EXPECT_TRUE(verify_manifest(partial.opened.vault.root_key, partial.opened.vault.file).ok());
  }

  // The file of the saves that read only the changes opens to the document.
  void expect_partial_file_reopens() {
    const OpenedVault reopened = reopen(file_text(partial.opened.vault.file));
    EXPECT_TRUE(vault_document_eq(reopened.document, partial.opened.document));
  }
};

SecureString created_file_text() {
  return file_text(detail::create_vault_v3_with(kCheapest, starting_document(), as_bytes(kPassword), std::nullopt,
                                                std::nullopt, kNoReopeningBound, system_random_source())
                       .value()
                       .file);
}

TEST(SaveChanges, ReadingOnlyTheChangesBuildsTheWholeReadsFile) {
  SessionPair sessions(created_file_text());
  const std::vector<Step> steps = {
      {"nothing", {}},
      {"one item renamed", {[](auto& d) { item(d, 1).set("name", JsonValue(std::string_view("B2"))); }}},
      {"the document's time alone", {[](auto& d) { touch(d, "2024-02-01T00:00:00Z"); }}},
      {"a nested member", {[](auto& d) { item(d, 0).set("tags", json_array(JsonValue(std::string_view("t")))); }}},
      {"an item added at the end", {[](auto& d) { d.items.push_back(test::json(item_json("e", "E"))); }}},
      {"the first item removed", {[](auto& d) { d.items.erase(d.items.begin()); }}},
      {"the removed item back in the middle",
       {[](auto& d) { d.items.insert(d.items.begin() + 2, test::json(item_json("a", "A again"))); }}},
      {"two items swapped", {[](auto& d) { std::swap(d.items[0], d.items[1]); }}},
      {"changed, then changed back",
       {[](auto& d) { item(d, 2).set("name", JsonValue(std::string_view("X"))); },
        [](auto& d) { item(d, 2).set("name", JsonValue(std::string_view("A again"))); }}},
      {"two commits on two items",
       {[](auto& d) { item(d, 0).set("name", JsonValue(std::string_view("first"))); },
        [](auto& d) { item(d, 3).set("name", JsonValue(std::string_view("second"))); }}},
      {"added and removed before the save",
       {[](auto& d) { d.items.push_back(test::json(item_json("tmp", "T"))); }, [](auto& d) { d.items.pop_back(); }}},
      {"folders renamed, added and removed", {[](auto& d) {
         d.folders[0].as_object()->set("name", JsonValue(std::string_view("Uno")));
         d.folders.erase(d.folders.begin() + 1);
         d.folders.push_back(test::json(folder_json("f3", "Three")));
       }}},
      {"settings", {[](auto& d) { d.settings = test::json(R"({"recovery":{"trashRetentionDays":5}})"); }}},
      {"every item removed", {[](auto& d) { d.items.clear(); }}},
  };

  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    for (const auto& edit : step.commits) sessions.commit(edit);
    sessions.save_and_compare();
  }
  sessions.expect_partial_file_reopens();
}

// Random commits between random saves, on a generator with a fixed seed.
TEST(SaveChanges, RandomCommitsAndSavesAgree) {
  SessionPair sessions(created_file_text());
  std::mt19937 random(20261213);
  auto below = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  int next = 0;
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    for (std::size_t commits = below(4); commits > 0; --commits) {
      const std::size_t kind = below(6);
      const std::size_t a = below(1000);
      const std::size_t b = below(1000);
      const std::string name = "n" + std::to_string(next++);
      sessions.commit([&](TolvaneVaultPlaintext& d) {
        JsonArray& list = kind == 4 ? d.folders : d.items;
        const std::string text = kind == 4 ? folder_json(name, name) : item_json(name, name);
        if (kind == 5) {
          touch(d, "2025-01-01T00:00:" + std::to_string(10 + next % 50) + "Z");
        } else if (list.empty() || kind == 1 || (kind == 4 && a % 3 == 0)) {
          list.insert(list.begin() + static_cast<std::ptrdiff_t>(b % (list.size() + 1)), test::json(text));
        } else if (kind == 0 || (kind == 4 && a % 3 == 1)) {
          list[a % list.size()].as_object()->set("name", JsonValue(std::string_view(name)));
        } else if (kind == 2 || kind == 4) {
          list.erase(list.begin() + static_cast<std::ptrdiff_t>(a % list.size()));
        } else {
          JsonValue moved = std::move(list[a % list.size()]);
          list.erase(list.begin() + static_cast<std::ptrdiff_t>(a % list.size()));
          list.insert(list.begin() + static_cast<std::ptrdiff_t>(b % (list.size() + 1)), std::move(moved));
        }
      });
    }
    if (below(3) != 0) sessions.save_and_compare();
  }
  sessions.save_and_compare();
  sessions.expect_partial_file_reopens();
}

TEST(SaveChanges, OpeningKnowsWhetherTheRecordsHoldTheDocument) {
  auto created = detail::create_vault_v3_with(kCheapest, starting_document(), as_bytes(kPassword), std::nullopt,
                                              std::nullopt, kNoReopeningBound, system_random_source())
                     .value();
  EXPECT_FALSE(reopen(file_text(created.file)).changes.everything());

  // Records out of order (as another writer may leave them, under a manifest
  // that says so): the first save reads the whole document.
  VaultFileV3& file = created.file;
  std::swap(file.records[0], file.records[1]);
  file.manifest = seal_manifest(created.root_key, ManifestHeaderView::of(file.header), file.records, file.attachments,
                                system_random_source())
                      .value();
  OpenedVault reordered = reopen(file_text(file));
  EXPECT_TRUE(reordered.changes.everything());
  ASSERT_TRUE(rebuild_vault_file(reordered.vault, reordered.document, reordered.changes, kNoReopeningBound,
                                 system_random_source())
                  .ok());
  EXPECT_TRUE(records_in_reseal_form(reordered.vault.file.records, reordered.vault.record_map));
}

TEST(SaveChanges, CommitsNoteWhatDiffers) {
  const TolvaneVaultPlaintext before = starting_document();
  struct Case {
    const char* name;
    std::function<void(TolvaneVaultPlaintext&)> edit;
    bool differs;
    std::vector<std::string> items;
    std::vector<std::string> folders;
  };
  const std::vector<Case> cases = {
      {"equal", [](auto&) {}, false, {}, {}},
      {"time only", [](auto& d) { touch(d, "2030-01-01T00:00:00Z"); }, true, {}, {}},
      {"one item", [](auto& d) { item(d, 2).set("name", JsonValue(std::string_view("Z"))); }, true, {"c"}, {}},
      // 1 and 1.0 are different values, as the records write them.
      {"a number's kind", [](auto& d) { item(d, 0).set("n", JsonValue(1.0)); }, true, {"a"}, {}},
      {"reordered", [](auto& d) { std::swap(d.items[1], d.items[2]); }, true, {}, {}},
      {"removed and added",
       [](auto& d) {
         d.items.erase(d.items.begin() + 1);
         d.items.push_back(test::json(item_json("z", "Z")));
       },
       true,
       {"b", "z"},
       {}},
      {"a folder", [](auto& d) { d.folders.pop_back(); }, true, {}, {"f2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DocumentChanges changes;
    changes.clear();
    TolvaneVaultPlaintext after = clone_vault_document(before);
    c.edit(after);
    EXPECT_EQ(changes.note(before, after), c.differs);
    EXPECT_FALSE(changes.everything());
    std::vector<std::string> items, folders;
    for (const SecureString& id : changes.item_ids()) items.emplace_back(id.view());
    for (const SecureString& id : changes.folder_ids()) folders.emplace_back(id.view());
    EXPECT_EQ(items, c.items);
    EXPECT_EQ(folders, c.folders);
  }

  // An item without a text id cannot be named: everything may differ.
  DocumentChanges changes;
  changes.clear();
  TolvaneVaultPlaintext after = clone_vault_document(before);
  after.items.push_back(test::json(R"({"name":"no id"})"));
  EXPECT_TRUE(changes.note(before, after));
  EXPECT_TRUE(changes.everything());
}

TEST(SaveChanges, ValidationChecksUnnamedItemsAgainstNamedOnes) {
  // Only "e" is named, but its id repeats that of an unnamed item.
  TolvaneVaultPlaintext before = starting_document();
  TolvaneVaultPlaintext after = clone_vault_document(before);
  after.items.push_back(test::json(item_json("a", "second a")));
  DocumentChanges changes;
  changes.clear();
  changes.note(before, after);
  EXPECT_FALSE(validate_vault_model(after, changes).ok());

  // A named item is checked by the item rules.
  after = clone_vault_document(before);
  item(after, 1).set("createdAt", JsonValue(std::uint64_t{5}));
  changes.clear();
  changes.note(before, after);
  EXPECT_FALSE(validate_vault_model(after, changes).ok());
}

}  // namespace
}  // namespace tolvane::core
