// The merge of imported candidates into a vault document, and the import
// operation's checks before a reader runs.

#include "import/merge.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/document/validation.hpp"
#include "import/import_apply.hpp"
#include "import/import_test_support.hpp"
#include "support/api_errors.hpp"
#include "support/json/json_reader.hpp"
#include "support/json/json_writer.hpp"
#include "tests/support/no_reopening_bound.hpp"

namespace tolvane::imports {
namespace {

using testing::kFixedNow;
using testing::kFixedNowText;
using testing::SequenceRandom;
using testing::text_of;

// These tests build a vault and a batch of candidates from JSON text, run the merge, and compare
// either a one-line text of the counters or the merged document itself. Text goes through this
// parser, helpers add the id and timestamps, and one wrapper supplies the fixed clock and a new
// random source for each merge. The import operation is called directly, with small sources and
// oversized options, to pin which refusal comes first. A text that fails to parse records a test
// failure and continues with a default value, so later mismatches in that test may be mere
// consequences.
JsonValue parsed(std::string_view text) {
  auto value = parse_json_value(text);
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? std::move(*value) : JsonValue();
}

// The update time is set to June 2023, apart from the fixed clock, so a test can tell whether a
// merge touched the document. Items are pushed as parsed, without validation, which lets a case
// hold whatever members it needs.
core::TolvaneVaultPlaintext vault_with(std::vector<std::string> items) {
  core::TolvaneVaultPlaintext document;
  document.version = 1;
  document.id = SecureString(std::string_view("vault-id"));
  document.created_at = SecureString(std::string_view("2023-01-01T00:00:00.000Z"));
  document.updated_at = SecureString(std::string_view("2023-06-01T00:00:00.000Z"));
  for (const std::string& item : items) document.items.push_back(parsed(item));
  return document;
}

// An item of the vault: its type, top-level url, urls, username and password.
std::string stored(std::string_view id, std::string_view members) {
  // The comma is written only when more members follow, because a trailing comma would make the
  // object invalid JSON. The id and the members are pasted in unescaped, so callers must pass text
  // that is already valid JSON.
  return R"({"id":")" + std::string(id) +
         R"(","name":"stored","createdAt":"2023-01-01T00:00:00.000Z","updatedAt":"2023-01-01T00:00:00.000Z")" +
         (members.empty() ? "" : ",") + std::string(members) + "}";
}

// Unlike a stored item, a candidate gets no name here: the cases pass their own, since an empty
// name decides whether a candidate without an address is skipped.
std::string candidate(std::string_view id, std::string_view members) {
  return R"({"id":")" + std::string(id) +
         R"(","createdAt":"2024-01-02T03:04:05.678Z","updatedAt":"2024-01-02T03:04:05.678Z")" +
         (members.empty() ? "" : ",") + std::string(members) + "}";
}

// The batch reports one source row per candidate. Folders get the ids folder-0, folder-1 and so
// on, with no parent, so a test can name them in its expectations. Both the document and the batch
// are moved into the merge, and only the returned outcome may be read afterwards.
Result<ImportOutcome, ApiError> merge(core::TolvaneVaultPlaintext document, std::vector<std::string> candidates,
                                      std::size_t folders = 0) {
  ImportBatch batch;
  batch.total_rows = candidates.size();
  for (const std::string& c : candidates) batch.items.push_back(parsed(c));
  for (std::size_t i = 0; i < folders; ++i) {
    batch.folders.push_back(parsed(R"({"id":"folder-)" + std::to_string(i) +
                                   R"(","name":"F","parentId":null,"createdAt":"2024-01-02T03:04:05.678Z",)"
                                   R"("updatedAt":"2024-01-02T03:04:05.678Z"})"));
  }
  SequenceRandom random;
  return merge_import_batch(std::move(document), std::move(batch),
                            ServiceContext{kFixedNow, random, kNoReopeningBound});
}

// A refusal and a success both become plain text, so one expected string per table row covers
// either. For a refusal only the message is compared, not the whole error value.
std::string counters(const Result<ImportOutcome, ApiError>& outcome) {
  if (!outcome) return "error: " + std::string(outcome.error().message);
  const ImportSummary& s = outcome->summary;
  return "imported " + std::to_string(s.imported) + " skipped " + std::to_string(s.skipped) + " duplicates " +
         std::to_string(s.duplicates) + " conflicts " + std::to_string(s.conflicts);
}

TEST(ImportMerge, Table) {
  struct Case {
    const char* what;
    std::vector<std::string> vault;
    std::vector<std::string> candidates;
    // Must match the output of counters() character for character, including the "error: " prefix
    // for a refused merge.
    std::string want;
  };
  const std::string login = R"("name":"c","type":"login","username":"alice","password":"pw")";
  // In the first case " Portal.Example.ORG " is trimmed and lowered to "portal.example.org", and
  // "Alice" and "alice " both become "alice"; with equal passwords that is a duplicate, with
  // different ones a conflict. In the two-address case the stored item matches on a.example or
  // b.example but no longer on its top-level "x", so candidate c is a duplicate and d is imported.
  // Only when the urls hold no address does the top-level url count again.
  const std::vector<Case> cases = {
      {"trimmed, ASCII case-folded key; equal passwords",
       {stored("s", R"("type":"login","url":" Portal.Example.ORG ","username":"Alice","password":"pw")")},
       {candidate("c", R"("name":"c","type":"login","url":"portal.example.org","username":"alice ","password":"pw")")},
       "imported 0 skipped 0 duplicates 1 conflicts 0"},
      {"no type reads as login",
       {stored("s", R"("type":"login","url":"a.example","username":"u","password":"pw")")},
       {candidate("c", R"("name":"c","url":"a.example","username":"u","password":"pw")")},
       "imported 0 skipped 0 duplicates 1 conflicts 0"},
      {"case folding is ASCII only",
       {stored("s", R"("url":"\u00c9.example","username":"u","password":"pw")")},
       {candidate("c", R"("name":"c","url":"\u00e9.example","username":"u","password":"pw")")},
       "imported 1 skipped 0 duplicates 0 conflicts 0"},
      {"absent password equals the empty one",
       {stored("s", R"("url":"a.example","username":"u","password":"")")},
       {candidate("c", R"("name":"c","url":"a.example","username":"u")")},
       "imported 0 skipped 0 duplicates 1 conflicts 0"},
      {"either of two addresses",
       {stored("s", R"("url":"x","urls":[{"id":"1","url":"a.example","matchMode":"exact-host"},)"
                    R"({"id":"2","url":"b.example","matchMode":"exact-host"}],"username":"u","password":"pw")")},
       {candidate("c", R"("name":"c","url":"b.example","username":"u","password":"pw")"),
        candidate("d", R"("name":"d","url":"x","username":"u","password":"pw")")},
       "imported 1 skipped 0 duplicates 1 conflicts 0"},
      {"empty urls fall back to the top-level url",
       {stored(
           "s",
           R"("url":"x.example","urls":[{"id":"1","url":"","matchMode":"exact-host"}],"username":"u","password":"pw")")},
       {candidate("c", R"("name":"c","url":"x.example","username":"u","password":"pw")")},
       "imported 0 skipped 0 duplicates 1 conflicts 0"},
      {"candidates never meet each other",
       {},
       {candidate("c", R"("name":"c","url":"a.example","username":"u","password":"1")"),
        candidate("d", R"("name":"d","url":"a.example","username":"u","password":"2")")},
       "imported 2 skipped 0 duplicates 0 conflicts 0"},
      {"another password is a conflict",
       {stored("s", R"("url":"a.example","username":"u","password":"old")")},
       {candidate("c", R"("name":"c","url":"a.example","username":"u","password":"new")")},
       "imported 0 skipped 0 duplicates 0 conflicts 1"},
      {"trashed items count",
       {stored("s", R"("url":"a.example","username":"u","password":"pw","deletedAt":"2023-02-01T00:00:00.000Z")")},
       {candidate("c", R"("name":"c","url":"a.example","username":"u","password":"pw")")},
       "imported 0 skipped 0 duplicates 1 conflicts 0"},
      {"no address: a name adds it, none skips it",
       {},
       {candidate("c", R"("name":"named")"), candidate("d", R"("name":"")")},
       "imported 1 skipped 1 duplicates 0 conflicts 0"},
      {"empty batch", {}, {}, "error: The source contains no importable items or folders"},
      {"a repeated id is refused by the document rules",
       {stored("same", R"("url":"a.example")")},
       {candidate("same", R"("name":"c","url":"b.example")")},
       "error: The import source is invalid"},
  };
  // Every case starts from its own vault and its own random source, so the order of the rows has
  // no effect. The case name is printed on a mismatch.
  for (const Case& c : cases) EXPECT_EQ(counters(merge(vault_with(c.vault), c.candidates)), c.want) << c.what;
}

// Candidates c and e share address and username with the stored item but carry other passwords, so
// both become conflict copies. Candidate d has the username v, meets nothing and is imported as it
// is.
TEST(ImportMerge, ConflictCopyAndOutcome) {
  auto outcome =
      merge(vault_with({stored("s", R"("url":"a.example","username":"u","password":"old")")}),
            {candidate("c", R"("name":"Mail","notes":"mine","url":"a.example","username":"u","password":"new")"),
             candidate("d", R"("name":"Other","url":"a.example","username":"v","password":"p")"),
             candidate("e", R"("name":"Bare","url":"a.example","username":"u","password":"newer")")},
            1);
  ASSERT_TRUE(outcome) << outcome.error().message;
  const JsonArray& items = outcome->document.items;
  // One stored item plus three candidates. The stored item stays first and the additions follow in
  // batch order, which the indexes below rely on.
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(text_of(items[1], "name"), "Mail (Imported)");
  // The import date follows existing notes after a blank line. Candidate e has no notes, so its
  // copy, checked below, holds the date line alone, without leading line breaks.
  EXPECT_EQ(text_of(items[1], "notes"), "mine\n\nImported on 2024-01-02");
  // A conflict copy gets a new id, while the plainly imported d keeps the one it came with.
  EXPECT_NE(text_of(items[1], "id"), "c");
  EXPECT_EQ(text_of(items[2], "id"), "d");
  EXPECT_EQ(text_of(items[3], "notes"), "Imported on 2024-01-02");
  // Conflict copies are listed too: one imported item and two conflicts give three ids, in the
  // order of the items. The first is the new id of the copy, not "c".
  ASSERT_EQ(outcome->item_ids.size(), 3u);
  EXPECT_EQ(outcome->item_ids[0].view(), text_of(items[1], "id"));
  ASSERT_EQ(outcome->folder_ids.size(), 1u);
  EXPECT_EQ(outcome->folder_ids[0].view(), "folder-0");
  EXPECT_EQ(outcome->document.updated_at.view(), kFixedNowText);
  EXPECT_EQ(counters(outcome), "imported 1 skipped 0 duplicates 0 conflicts 2");
}

// A merge that adds nothing succeeds and leaves the document's update time alone. Two folders
// without any item are enough both to avoid the refusal of an empty batch and to move the update
// time to the fixed clock.
TEST(ImportMerge, AllDuplicatesOrOnlyFolders) {
  auto duplicates = merge(vault_with({stored("s", R"("url":"a.example","username":"u","password":"pw")")}),
                          {candidate("c", R"("name":"c","url":"a.example","username":"u","password":"pw")")});
  ASSERT_TRUE(duplicates);
  EXPECT_EQ(duplicates->document.items.size(), 1u);
  EXPECT_EQ(duplicates->document.updated_at.view(), "2023-06-01T00:00:00.000Z");
  EXPECT_TRUE(duplicates->item_ids.empty());
  auto folders = merge(vault_with({}), {}, 2);
  ASSERT_TRUE(folders);
  EXPECT_EQ(folders->document.folders.size(), 2u);
  EXPECT_EQ(folders->document.updated_at.view(), kFixedNowText);
}

TEST(ImportMerge, QuotaAtItsLimitAndOneUnitMore) {
  // Items of long notes; the last one's notes fill the text up to the limit.
  const auto batch_of = [](std::size_t last_notes) {
    // Fifty items with 1,048,000 letters each supply 52,400,000 units of notes. Each candidate has
    // a name but no address, so all are imported, and as none conflicts they keep their ids and
    // the length stays predictable.
    std::vector<std::string> candidates;
    for (int i = 0; i < 50; ++i) {
      candidates.push_back(
          candidate("c" + std::to_string(i), R"("name":"n","notes":")" + std::string(1'048'000, 'a') + "\""));
    }
    candidates.push_back(candidate("last", R"("name":"n","notes":")" + std::string(last_notes, 'b') + "\""));
    return candidates;
  };
  // With empty last notes the written document gives the base length. Each added "b" is ASCII and
  // lengthens the text by exactly one unit, so limit minus base letters land on the limit.
  auto probe = merge(vault_with({}), batch_of(0));
  ASSERT_TRUE(probe);
  SecureString text;
  core::write_vault_plaintext_json(probe->document, text);
  const std::size_t base = text.size();
  // The subtraction below is unsigned. A base above the limit would wrap around to a huge count
  // and ask for an enormous string, so the test stops here first.
  ASSERT_LT(base, kMaxImportedVaultUnits);
  auto at_limit = merge(vault_with({}), batch_of(kMaxImportedVaultUnits - base));
  EXPECT_TRUE(at_limit) << at_limit.error().message;
  // One letter more than the accepted batch, everything else equal, so the refusal can only come
  // from the length.
  auto over = merge(vault_with({}), batch_of(kMaxImportedVaultUnits - base + 1));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), api_errors::import_quota);
}

TEST(ImportMerge, DuplicateKeyIsTheDigestOfTheFoldedTexts) {
  // The type is folded like the other two texts, and a trailing tab is trimmed like a blank.
  EXPECT_EQ(import_duplicate_key("login", " A.Example ", "Bob\t"), import_duplicate_key("LOGIN", "a.example", "bob"));
  EXPECT_NE(import_duplicate_key("login", "a", "b"), import_duplicate_key("login", "a\0b", ""));
  // The UTF-8 bytes of the upper and lower case accented letter stay different, because folding
  // touches ASCII letters only.
  EXPECT_NE(import_duplicate_key("login", "\xC3\x89", ""), import_duplicate_key("login", "\xC3\xA9", ""));
}

TEST(ImportApply, ChecksBeforeAnyReader) {
  const std::vector<std::uint8_t> csv = {'u', 'r', 'l'};
  const std::vector<std::uint8_t> empty;
  // The key file limit is 10 MiB, 10 x 1,048,576 = 10,485,760 bytes. This one is a byte over, the
  // next exactly at it. The cases hold only spans of these vectors, so the vectors must outlive
  // the table.
  const std::vector<std::uint8_t> big_key(10'485'761, 0);
  const std::vector<std::uint8_t> key(10'485'760, 0);
  const std::string astral_password = [] {
    std::string p;
    // Each character is four bytes of UTF-8 but two UTF-16 units: 524,289 x 2 = 1,048,578 units,
    // just past the limit of 1,048,576.
    for (int i = 0; i < 524'289; ++i) p += "\xF0\x9F\x98\x80";
    return p;
  }();
  const std::string long_password(1'048'576, 'p');
  struct Case {
    const char* what;
    ImportFormat format;
    std::span<const std::uint8_t> source;
    KeePassOptions options;
    ApiError want;
  };
  // For the CSV and JSON formats a KeePass option is refused as soon as it is set, even to false
  // or to an empty value. The oversized key file is paired with an oversized password to show that
  // the key file is judged first.
  const std::vector<Case> cases = {
      {"csv with keepFolderStructure false",
       ImportFormat::GoogleCsv,
       csv,
       {std::nullopt, std::nullopt, false},
       api_errors::invalid_import_options},
      {"json with an empty password",
       ImportFormat::BitwardenJson,
       csv,
       {"", std::nullopt, std::nullopt},
       api_errors::invalid_import_options},
      {"json with an empty key file",
       ImportFormat::BitwardenJson,
       csv,
       {std::nullopt, std::span<const std::uint8_t>(), std::nullopt},
       api_errors::invalid_import_options},
      {"empty database", ImportFormat::KeepassKdbx, empty, {}, api_errors::import_database_too_large},
      {"key file one byte over, before the password",
       ImportFormat::KeepassKdbx,
       csv,
       {astral_password, big_key, std::nullopt},
       api_errors::import_keyfile_too_large},
      {"password of 1,048,578 units",
       ImportFormat::KeepassKdbx,
       csv,
       {astral_password, key, std::nullopt},
       api_errors::import_credentials_too_large},
      // Past the checks, the 3-byte source fails the KeePass probe.
      {"password of 1,048,576 units",
       ImportFormat::KeepassKdbx,
       csv,
       {long_password, key, std::nullopt},
       api_errors::corrupt_import},
  };
  for (const Case& c : cases) {
    SequenceRandom random;
    auto outcome = import_apply(vault_with({}), c.format, c.source, c.options,
                                ServiceContext{kFixedNow, random, kNoReopeningBound});
    ASSERT_FALSE(outcome) << c.what;
    EXPECT_EQ(outcome.error(), c.want) << c.what;
  }
  EXPECT_TRUE(within_utf16_limit(""));
  // A default summary still writes all five of its members, one more than counters() shows.
  EXPECT_EQ(write_import_summary({}).as_object()->size(), 5u);
}

}  // namespace
}  // namespace tolvane::imports
