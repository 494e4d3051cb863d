// KeePass databases built in memory, walked into vault items and folders: the
// mapping of entries and their history, the cleaning and counting of texts,
// the folders of group paths, the recycle bin, attachments, and every limit at
// its boundary (a file cannot reach most of them: the XML reader's own budget
// refuses first).
#include "import/keepass_walk.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/document/members.hpp"
#include "import/import_test_support.hpp"
#include "keepass/db/database.hpp"
#include "support/random_source.hpp"

namespace tolvane::imports {
namespace {

using keepass::GroupMut;
using keepass::KeePassAttachmentData;
using keepass::KeePassDatabase;
using keepass::KeePassEntry;
using keepass::KeePassValue;
using testing::kFixedNowText;
using testing::SequenceRandom;
using testing::text_of;

// One entry field as a test writes it. The default for `is_protected` lets a brace list give just
// key and value; a third `true` makes `entry` store the value as protected text instead of plain.
struct Field {
  std::string key;
  std::string value;
  bool is_protected = false;
};

// Fixture holding a database that the test fills and `walk` then reads. The helpers are public
// because the builders in CountLimitsAtTheirBoundaries call them from lambdas through a
// `KeePassWalk&`, where protected members would be out of reach.
class KeePassWalk : public ::testing::Test {
 public:
  // Starts with the root group alone. Tests that run a table of cases assign a new database here,
  // so that nothing built for one case adds to the counts of the next.
  KeePassDatabase db = keepass::new_keepass_database(keepass::GroupId{{1}});

  GroupMut root() { return keepass::root_group_mut(db); }
  // Adds a subgroup and names it through its resolved handle. The name is stored as given: blanks,
  // control characters and names already used by a sibling go in unchanged, which the folder test
  // relies on.
  GroupMut group(GroupMut parent, std::string_view name) {
    GroupMut made = keepass::add_group(parent, system_random_source());
    keepass::resolve_group_mut(made).name.assign(name);
    return made;
  }
  // An entry without times, holding the fields given.
  KeePassEntry& entry(GroupMut parent, const std::vector<Field>& fields) {
    KeePassEntry& e = keepass::resolve_entry_mut(keepass::add_entry(parent, system_random_source()));
    for (const Field& f : fields) {
      // A key listed twice keeps the later value, so a builder that wants n fields has to supply n
      // different keys.
      e.fields.insert_or_assign(SecureString(f.key),
                                f.is_protected ? KeePassValue::protected_text(f.value) : KeePassValue::plain(f.value));
    }
    return e;
  }
  // For tests that attach data: `attach` takes the handle, while `entry` hands back just the
  // resolved entry.
  keepass::EntryMut entry_handle(GroupMut parent) { return keepass::add_entry(parent, system_random_source()); }
  // Stores `size` bytes of `fill` under `name`. A size of 0 is allowed and gives an empty
  // attachment; the limit tests care about the size and not the content.
  void attach(keepass::EntryMut e, std::string_view name, std::size_t size, std::uint8_t fill = 0x5A) {
    keepass::add_entry_attachment(e, SecureString(name), KeePassAttachmentData::plain(SecureBytes(size, fill)));
  }

  // The walk of `db` into a new context; the status is kept in `status`.
  std::unique_ptr<KeePassImportContext> walk(bool keep_folders = true) {
    // The fixed time makes both the fallback timestamps and the root folder's name predictable.
    auto context = std::make_unique<KeePassImportContext>(kFixedNowText, keep_folders, random_);
    // Each walk overwrites `status`, and the context is returned even when the walk fails. Check
    // `status` or `error()` before reading items out of the context.
    status = walk_keepass_database(db, *context);
    return context;
  }
  // Gives "ok" on success so that a case table can hold either outcome as one expected string.
  std::string error() const { return status ? "ok" : std::string(status.error().message); }

  // Begins as success, so `error()` reads "ok" until a walk has run; a test has to call `walk`
  // before it checks this.
  Status<ApiError> status = ok_value;

 private:
  SequenceRandom random_;
};

// Returns a default value for a missing member, so lookups can be nested without null checks and a
// test can ask for `Kind::Null`. An absent member and an explicit null therefore look alike here.
// The default is static because the reference outlives the call; a found member's reference points
// into `value` and lasts no longer than it does.
const JsonValue& member_of(const JsonValue& value, std::string_view name) {
  static const JsonValue absent;
  const JsonValue* found = value.find(name);
  return found != nullptr ? *found : absent;
}

// With no name, the elements themselves must be strings, since `as_string()` is dereferenced
// unchecked. With a name, that member is read from each element.
std::vector<std::string> texts_in(const JsonArray& array, std::string_view name = {}) {
  std::vector<std::string> out;
  for (const JsonValue& v : array) out.push_back(name.empty() ? std::string(v.as_string()->view()) : text_of(v, name));
  return out;
}

// The marker "<no list>" keeps a missing list apart from an empty one, which would otherwise
// compare equal to an expected empty vector.
std::vector<std::string> texts_of(const JsonValue& list, std::string_view name = {}) {
  const JsonArray* array = list.as_array();
  return array != nullptr ? texts_in(*array, name) : std::vector<std::string>{"<no list>"};
}

// One entry with the five standard fields, custom fields and three one-time-code candidates. It
// pins down which texts are cleaned, which are kept verbatim, and which timestamps fall back.
TEST_F(KeePassWalk, MapsTheFieldsOfOneEntry) {
  // The title literal is split because a hex escape takes in as many hex digits as follow: written
  // together, `\x01B` would be the single character 0x1B. The same split appears in the cleaning
  // cases further down.
  KeePassEntry& e = entry(root(), {{"Title",
                                    "A\x01"
                                    "B"},
                                   {"UserName", "  bob \t"},
                                   {"Password", " \x02pw "},
                                   {"URL", "not a web address"},
                                   {"Notes", "<b>Hi</b> there"},
                                   {"b", "plain"},
                                   {"A", "secret", true},
                                   {"a", " \n "},
                                   {"TOTP", "otpauth://totp/Ex:alice?secret=JBFHX9CSUMMI2IFV&issuer=Ex"},
                                   {"otp", "JBFHX9CSUMMI2IFV"},
                                   {"totp seed", "not base32 !"}});
  // The empty tag is dropped and " a " is trimmed to "a". Duplicates are not merged, so the
  // expected list is "a" twice.
  for (const char* tag : {"", " a ", "a"}) e.tags.emplace_back(std::string_view(tag));
  e.times.creation = UtcDateTime{1'600'000'000'000};
  e.times.expiry = UtcDateTime{1'700'000'000'000};
  // An expiry time is set but switched off, so the item must come out without `expiresAt`. The
  // modification time is left unset, which is why `updatedAt` is expected to be the import time.
  e.times.expires = false;
  e.times.last_access = UtcDateTime{1'650'000'000'000};
  auto context = walk();
  ASSERT_TRUE(status) << error();
  ASSERT_EQ(context->items.size(), 1U);
  const JsonValue& item = context->items[0];
  EXPECT_EQ(text_of(item, "name"), "AB");
  EXPECT_EQ(text_of(item, "username"), "bob");
  // The password keeps its blanks and its control character, unlike the user name and title:
  // altering it would change the secret.
  EXPECT_EQ(text_of(item, "password"), " \x02pw ");
  EXPECT_EQ(text_of(item, "url"), "not a web address");
  // A URL that is no web address is still kept, both as `url` and as a single `urls` element with
  // the match mode "exact-host".
  ASSERT_EQ(member_of(item, "urls").as_array()->size(), 1U);
  EXPECT_EQ(text_of(member_of(item, "urls").as_array()->front(), "matchMode"), "exact-host");
  EXPECT_EQ(text_of(item, "notes"), "Hi there");
  EXPECT_EQ(texts_of(member_of(item, "tags")), (std::vector<std::string>{"a", "a"}));
  // Labels come in byte order, capitals first, whatever the order of insertion. Field "a" is
  // missing because its value " \n " cleans to nothing, and the five standard fields do not appear
  // as custom ones.
  EXPECT_EQ(texts_of(member_of(item, "customFields"), "label"),
            (std::vector<std::string>{"A", "TOTP", "b", "otp", "totp seed"}));
  // Only the protected field "A" becomes "concealed". The fields that gave one-time codes are
  // listed as visible fields as well.
  EXPECT_EQ(texts_of(member_of(item, "customFields"), "type"),
            (std::vector<std::string>{"concealed", "visible", "visible", "visible", "visible"}));
  // The URI and the bare secret give codes; the refused value stays a field.
  const JsonArray& totps = *member_of(item, "totps").as_array();
  ASSERT_EQ(totps.size(), 2U);
  EXPECT_EQ(text_of(totps[0], "issuer"), "Ex");
  EXPECT_EQ(text_of(totps[1], "secret"), "JBFHX9CSUMMI2IFV");
  // A bare secret names no algorithm, so this is the default filled in for it.
  EXPECT_EQ(text_of(totps[1], "algorithm"), "SHA1");
  // The single `totp` member repeats the first element of `totps`, so the two have to stay in
  // step.
  EXPECT_EQ(member_of(item, "totp"), totps[0]);
  EXPECT_EQ(text_of(item, "createdAt"), "2020-09-13T12:26:40.000Z");
  EXPECT_EQ(text_of(item, "updatedAt"), kFixedNowText);
  EXPECT_EQ(text_of(item, "lastUsedAt"), "2022-04-15T05:20:00.000Z");
  EXPECT_EQ(text_of(item, "expiresAt"), "<none>");
  EXPECT_EQ(text_of(item, "type"), "login");
  EXPECT_EQ(text_of(item, "folderId"), context->root_folder_id.view());
  EXPECT_EQ(member_of(item, "history").kind(), JsonValue::Kind::Null);
}

TEST_F(KeePassWalk, FallbacksAndAbsentMembers) {
  struct Case {
    std::vector<Field> fields;
    std::string name, notes, password;
  };
  // A title that cleans to nothing counts as missing, but an empty password stays an empty
  // password. In notes, a lone ">" is ordinary text, while an unclosed "<" removes the rest: "x
  // <y" becomes "x ", with its blank kept because no trim follows the removal of markup. Notes
  // left empty are omitted.
  const Case cases[] = {
      {{}, "Untitled", "<none>", "<none>"},
      {{{"Title", " \x03 "}, {"Password", ""}}, "Untitled", "<none>", ""},
      {{{"Notes", "a > b"}}, "Untitled", "a > b", "<none>"},
      {{{"Notes", "x <y"}}, "Untitled", "x ", "<none>"},
      {{{"Notes", "<br>"}}, "Untitled", "<none>", "<none>"},
      {{{"Notes", " \x01 "}}, "Untitled", "<none>", "<none>"},
  };
  for (const Case& c : cases) entry(root(), c.fields);
  auto context = walk();
  ASSERT_TRUE(status) << error();
  ASSERT_EQ(context->items.size(), std::size(cases));
  // Items come out in the order the entries were added, so one index serves both the case and its
  // item.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const JsonValue& item = context->items[i];
    EXPECT_EQ(text_of(item, "name"), cases[i].name) << i;
    EXPECT_EQ(text_of(item, "notes"), cases[i].notes) << i;
    EXPECT_EQ(text_of(item, "password"), cases[i].password) << i;
    // Unlike notes and password, a missing URL gives an empty `url`, yet no `urls` list.
    EXPECT_EQ(text_of(item, "url"), "") << i;
    EXPECT_EQ(member_of(item, "urls").kind(), JsonValue::Kind::Null) << i;
    EXPECT_EQ(text_of(item, "createdAt"), kFixedNowText) << i;
  }
}

// History versions become nested items that share the current entry's id and folder. Times a
// version lacks are taken from the current entry, but a missing title is not.
TEST_F(KeePassWalk, HistoryVersionsAreItemsOfTheirOwn) {
  keepass::EntryMut handle = entry_handle(root());
  KeePassEntry& e = keepass::resolve_entry_mut(handle);
  e.fields.insert_or_assign(SecureString(std::string_view("Title")), KeePassValue::plain("now"));
  e.times.creation = UtcDateTime{1'600'000'000'000};
  e.times.last_modification = UtcDateTime{1'600'000'100'000};
  // Added out of order, with sizes 3, 0 and 1, so that the checks below can tell name order from
  // insertion order: A.txt with 0 bytes has to come first.
  attach(handle, "b.txt", 3);
  attach(handle, "A.txt", 0);
  attach(handle, "a.txt", 1);
  KeePassEntry old = keepass::new_keepass_entry(e.id, e.parent);
  old.fields.insert_or_assign(SecureString(std::string_view("Title")), KeePassValue::plain("before"));
  // A blank attachment name has to be replaced, here by "attachment.bin". The value is the current
  // entry's first attachment, so both versions refer to the same stored data.
  old.attachments.insert_or_assign(SecureString(std::string_view("  ")), e.attachments.begin()->second);
  KeePassEntry older = keepass::new_keepass_entry(e.id, e.parent);
  // This version has a modification time but no creation time. Its item thus shows an update in
  // 2017 beside a creation in 2020, the latter borrowed from the current entry.
  older.times.last_modification = UtcDateTime{1'500'000'000'000};
  e.history.emplace();
  e.history->push_back(std::move(older));
  // `old` has no times at all, so its `updatedAt` is the current entry's modification time, 100
  // seconds after creation: 12:28:20 against 12:26:40. The versions are stored oldest first and
  // the result keeps that order.
  e.history->push_back(std::move(old));

  auto context = walk();
  ASSERT_TRUE(status) << error();
  const JsonValue& item = context->items.at(0);
  EXPECT_EQ(texts_of(member_of(item, "attachments"), "name"), (std::vector<std::string>{"A.txt", "a.txt", "b.txt"}));
  const JsonArray& history = *member_of(item, "history").as_array();
  ASSERT_EQ(history.size(), 2U);
  const JsonValue& first = member_of(history[0], "item");
  EXPECT_EQ(text_of(first, "name"), "Untitled");
  EXPECT_EQ(text_of(first, "updatedAt"), "2017-07-14T02:40:00.000Z");
  EXPECT_EQ(text_of(first, "createdAt"), "2020-09-13T12:26:40.000Z");
  const JsonValue& second = member_of(history[1], "item");
  EXPECT_EQ(text_of(second, "name"), "before");
  EXPECT_EQ(text_of(second, "updatedAt"), "2020-09-13T12:28:20.000Z");
  EXPECT_EQ(texts_of(member_of(second, "attachments"), "name"), (std::vector<std::string>{"attachment.bin"}));
  for (const JsonValue& h : history) {
    // A version's capture time is its own `updatedAt`, after the fallback has been applied, and
    // not the time of the import.
    EXPECT_EQ(text_of(h, "capturedAt"), text_of(member_of(h, "item"), "updatedAt"));
    EXPECT_EQ(text_of(h, "reason"), "updated");
    EXPECT_EQ(text_of(member_of(h, "item"), "id"), text_of(item, "id"));
    EXPECT_EQ(text_of(member_of(h, "item"), "folderId"), text_of(item, "folderId"));
    // Nesting stops at one level: an item inside the history carries no history of its own.
    EXPECT_EQ(member_of(member_of(h, "item"), "history").kind(), JsonValue::Kind::Null);
  }
  // Each version's attachments are payloads of their own, with new identifiers.
  ASSERT_EQ(context->attachments.size(), 4U);
  // Payloads follow the items: indexes 0 to 2 are the current entry's in name order, and index 3
  // is the one held by the version.
  EXPECT_EQ(context->attachments[0].data.size(), 0U);
  EXPECT_EQ(context->attachments[3].item_id.view(), text_of(item, "id"));
  EXPECT_EQ(context->attachments[3].attachment_id.view(),
            text_of(member_of(second, "attachments").as_array()->front(), "id"));
  EXPECT_NE(context->attachments[3].attachment_id.view(), context->attachments[0].attachment_id.view());
}

// Folders are made for groups on the path to an entry, and groups whose cleaned names match under
// the same parent share one folder.
TEST_F(KeePassWalk, FoldersMirrorTheGroupsThatHoldEntries) {
  entry(root(), {{"Title", "at root"}});
  GroupMut work = group(root(), "Work");
  group(work, "Empty");
  GroupMut mail = group(work, "Mail");
  // The entry in "Mail" is added before the one in "Work", yet "in work" is expected first: a
  // group's own entries are visited before its subgroups.
  entry(mail, {{"Title", "in mail"}});
  entry(work, {{"Title", "in work"}});
  entry(group(root(), "Bank"), {{"Title", "bank 1"}});
  // Cleans to "Bank", so it joins the folder of the group above. The two groups after it clean to
  // nothing and likewise share "Unnamed Group".
  entry(group(root(), "Bank \x01 "), {{"Title", "bank 2"}});
  entry(group(root(), ""), {{"Title", "unnamed"}});
  entry(group(root(), " \x04"), {{"Title", "unnamed too"}});

  // Both modes walk the same database. The item order must not depend on the mode, just the
  // folders: without them, the root folder is the sole one and holds the items.
  for (const bool keep : {true, false}) {
    auto context = walk(keep);
    ASSERT_TRUE(status) << error();
    std::vector<std::string> order;
    for (const JsonValue& item : context->items) order.push_back(text_of(item, "name"));
    EXPECT_EQ(order, (std::vector<std::string>{"at root", "in work", "in mail", "bank 1", "bank 2", "unnamed",
                                               "unnamed too"}));
    const JsonValue& root_folder = context->folders.front();
    EXPECT_EQ(text_of(root_folder, "name"), "Imported from KeePass (2024-01-02 03:04)");
    EXPECT_EQ(member_of(root_folder, "parentId").kind(), JsonValue::Kind::Null);
    if (!keep) {
      EXPECT_EQ(context->folders.size(), 1U);
      for (const JsonValue& item : context->items) EXPECT_EQ(text_of(item, "folderId"), text_of(root_folder, "id"));
      continue;
    }
    // Five folders for eight groups including the root: "Empty" gets none, and the two pairs with
    // matching names give one each.
    EXPECT_EQ(texts_in(context->folders, "name"), (std::vector<std::string>{"Imported from KeePass (2024-01-02 03:04)",
                                                                            "Work", "Mail", "Bank", "Unnamed Group"}));
    const auto folder_of = [&](std::size_t item) { return text_of(context->items[item], "folderId"); };
    EXPECT_EQ(folder_of(0), text_of(root_folder, "id"));
    EXPECT_EQ(folder_of(1), text_of(context->folders[1], "id"));
    EXPECT_EQ(folder_of(2), text_of(context->folders[2], "id"));
    EXPECT_EQ(text_of(context->folders[2], "parentId"), text_of(context->folders[1], "id"));
    EXPECT_EQ(text_of(context->folders[1], "parentId"), text_of(root_folder, "id"));
    // Items 3 and 4 are "bank 1" and "bank 2", and items 5 and 6 the two from unnamed groups.
    EXPECT_EQ(folder_of(3), folder_of(4));
    EXPECT_EQ(folder_of(5), folder_of(6));
  }
}

// The bin is recognised by its identifier, not its name, and skipping it takes its subgroups
// along.
TEST_F(KeePassWalk, TheRecycleBinIsPassedOverOnlyWhenEnabled) {
  GroupMut bin = group(root(), "Recycle Bin");
  entry(group(bin, "Inside"), {{"Title", "deep trashed"}});
  entry(bin, {{"Title", "trashed"}});
  db.meta.recycle_bin_uuid = bin.id.uuid;
  struct Case {
    std::optional<bool> enabled;
    std::size_t items;
  };
  // An unset flag behaves like false, so both trashed entries are imported. The group count is 3
  // for root, bin and "Inside", and 2 when the walk stops at the bin.
  for (const Case& c : {Case{true, 0}, Case{false, 2}, Case{std::nullopt, 2}}) {
    db.meta.recycle_bin_enabled = c.enabled;
    auto context = walk();
    ASSERT_TRUE(status) << error();
    EXPECT_EQ(context->items.size(), c.items);
    // A passed-over group is still counted, its name too.
    EXPECT_EQ(context->group_count, c.items == 0 ? 2U : 3U);
  }
  // A recycle bin naming the root (or no group) passes nothing over.
  db.meta.recycle_bin_enabled = true;
  // If the root could count as the bin, the whole database would be skipped; both entries must
  // still arrive.
  db.meta.recycle_bin_uuid = db.root.uuid;
  EXPECT_EQ(walk()->items.size(), 2U);
  db.meta.recycle_bin_uuid = keepass::UuidBytes{9, 9};
  EXPECT_EQ(walk()->items.size(), 2U);
}

// The limit is 1,048,576 UTF-16 units for one text, measured before cleaning.
TEST_F(KeePassWalk, TextLimitsCountTheTextAsStored) {
  const std::string at_limit(1'048'576, 'x');
  const std::string astral = "\xF0\x9F\x98\x80";  // two UTF-16 units
  struct Case {
    std::string title;
    std::string want;
  };
  // The third title is 1,048,574 + 2 = 1,048,576 units and just fits, though it has 1,048,578
  // bytes, so bytes are not what is counted. The last is 1,048,575 + 2 = 1,048,577 units and
  // fails, although cleaning would leave two units of it.
  const Case cases[] = {
      {at_limit, "ok"},
      {at_limit + "y", "A KeePass field exceeds the 1 MiB character limit"},
      {std::string(1'048'574, ' ') + astral, "ok"},
      {std::string(1'048'575, '\x01') + astral, "A KeePass field exceeds the 1 MiB character limit"},
  };
  for (const Case& c : cases) {
    db = keepass::new_keepass_database(keepass::GroupId{{1}});
    entry(root(), {{"Title", c.title}});
    walk();
    // Prints the size, as the title itself runs to a megabyte.
    EXPECT_EQ(error(), c.want) << c.title.size();
  }
}

// 25 entries times 2 titles times 1,048,576 units is 52,428,800, which is 50 MiB. No single text
// may pass its own limit here, or the per-field message would appear instead of the total's.
TEST_F(KeePassWalk, TheTextTotalCountsEveryHistoryVersion) {
  // 25 entries with one version each, every title 1,048,576 units: exactly
  // the total; one unit more anywhere crosses it.
  for (const std::size_t extra : {std::size_t{0}, std::size_t{1}}) {
    db = keepass::new_keepass_database(keepass::GroupId{{1}});
    for (int i = 0; i < 25; ++i) {
      KeePassEntry& e = entry(root(), {{"Title", std::string(1'048'576, 'a')}});
      KeePassEntry version = keepass::new_keepass_entry(e.id, e.parent);
      // With `extra`, the last title is one unit shorter and the tag "xy" adds two, so the total
      // ends up one over. This keeps the title within the per-field limit and shows that tags of
      // old versions count too.
      version.fields.insert_or_assign(SecureString(std::string_view("Title")),
                                      KeePassValue::plain(std::string(i == 24 ? 1'048'576 - extra : 1'048'576, 'b')));
      if (i == 24 && extra != 0) version.tags.emplace_back(std::string_view("xy"));
      e.history.emplace();
      e.history->push_back(std::move(version));
    }
    walk();
    EXPECT_EQ(error(), extra == 0 ? "ok" : "KeePass text content exceeds the 50 MiB aggregate limit");
  }
}

// Each limit is tried at the last accepted value and one past it. The outer lambdas return
// builders that capture their number by value, so a builder stays valid after the factory call has
// returned.
TEST_F(KeePassWalk, CountLimitsAtTheirBoundaries) {
  struct Case {
    std::string name;
    std::function<void(KeePassWalk&)> build;
    std::string want;
  };
  const auto history = [](std::size_t n) {
    return [n](KeePassWalk& t) {
      KeePassEntry& e = t.entry(t.root(), {});
      e.history.emplace();
      for (std::size_t i = 0; i < n; ++i) e.history->push_back(keepass::new_keepass_entry(e.id, e.parent));
    };
  };
  // The keys "0", "1" and so on are distinct; a repeated key would overwrite a field and leave
  // fewer than n.
  const auto custom_fields = [](std::size_t n) {
    return [n](KeePassWalk& t) {
      KeePassEntry& e = t.entry(t.root(), {});
      for (std::size_t i = 0; i < n; ++i) {
        e.fields.insert_or_assign(SecureString(std::to_string(i)), KeePassValue::plain("v"));
      }
    };
  };
  // Builds a chain of `levels` groups below the root, with an entry in the deepest. The accepted
  // 127 levels make 128 groups counting the root.
  const auto depth = [](std::size_t levels) {
    return [levels](KeePassWalk& t) {
      GroupMut g = t.root();
      for (std::size_t i = 0; i < levels; ++i) g = t.group(g, "g");
      t.entry(g, {});
    };
  };
  // Makes n + 1 entries, since the one carrying the versions is added after the loop.
  // `entries(99'999, 0)` is therefore 100,000 entries, and `entries(99'998, 2)` is 99,999 plus 2
  // versions, or 100,001 in total.
  const auto entries = [](std::size_t n, std::size_t versions) {
    return [n, versions](KeePassWalk& t) {
      for (std::size_t i = 0; i < n; ++i) t.entry(t.root(), {});
      KeePassEntry& last = t.entry(t.root(), {});
      last.history.emplace();
      for (std::size_t i = 0; i < versions; ++i)
        last.history->push_back(keepass::new_keepass_entry(last.id, last.parent));
    };
  };
  const Case cases[] = {
      {"10,000 versions", history(10'000), "ok"},
      {"10,001 versions", history(10'001), "A KeePass entry exceeds the history limit"},
      {"10,000 custom fields", custom_fields(10'000), "ok"},
      {"10,001 custom fields", custom_fields(10'001), "A KeePass entry exceeds the custom-field limit"},
      {"127 levels", depth(127), "ok"},
      {"128 levels", depth(128), "The KeePass database exceeds the group or nesting limit"},
      {"100,000 entries", entries(99'999, 0), "ok"},
      {"99,999 entries, one with 2 versions", entries(99'998, 2),
       "The KeePass database contains more than 100,000 current or historical entries"},
  };
  for (const Case& c : cases) {
    db = keepass::new_keepass_database(keepass::GroupId{{1}});
    c.build(*this);
    walk();
    EXPECT_EQ(error(), c.want) << c.name;
  }
}

// Too many entries or groups give the collection message, not the one about current or historical
// entries or the one about groups and nesting. History versions do not count towards it: 99,999
// entries with 2 versions got the other message above.
TEST_F(KeePassWalk, CollectionLimitBeforeTheWalk) {
  for (std::size_t i = 0; i < 100'000; ++i) entry(root(), {});
  EXPECT_EQ(walk()->items.size(), 100'000U);
  entry(root(), {});
  walk();
  EXPECT_EQ(error(), "The KeePass database exceeds the collection limit");
  db = keepass::new_keepass_database(keepass::GroupId{{1}});
  // With the root, this makes 100,001 groups, one more than the 100,000 entries accepted above.
  for (std::size_t i = 0; i < 100'000; ++i) group(root(), "g");
  walk();
  EXPECT_EQ(error(), "The KeePass database exceeds the collection limit");
}

// The limits are 26,214,400 bytes for one attachment and 67,108,864 for their sum. Two of
// 25,000,000 make 50,000,000 and fit; three make 75,000,000 and do not, whether they are separate
// attachments or copies held by versions.
TEST_F(KeePassWalk, AttachmentLimitsAtTheirBoundaries) {
  struct Case {
    std::string name;
    std::vector<std::size_t> sizes;
    std::size_t versions_holding_it;  // history versions that hold the first attachment too
    std::string want;
  };
  const Case cases[] = {
      {"26,214,400 bytes", {26'214'400}, 0, "ok"},
      {"26,214,401 bytes", {26'214'401}, 0, "A KeePass attachment exceeds the 25 MiB per-file limit"},
      {"three of 25,000,000",
       {25'000'000, 25'000'000, 25'000'000},
       0,
       "KeePass attachments exceed the 64 MiB expanded-data limit"},
      {"two of 25,000,000", {25'000'000, 25'000'000}, 0, "ok"},
      // Each version's copy counts: the third copy crosses the total.
      {"25,000,000 held by one version too", {25'000'000}, 1, "ok"},
      {"25,000,000 held by two versions too",
       {25'000'000},
       2,
       "KeePass attachments exceed the 64 MiB expanded-data limit"},
      // Above the per-file limit, which is tested first, whatever the total.
      {"40,000,000 held by a version too", {40'000'000}, 1, "A KeePass attachment exceeds the 25 MiB per-file limit"},
  };
  for (const Case& c : cases) {
    db = keepass::new_keepass_database(keepass::GroupId{{1}});
    keepass::EntryMut handle = entry_handle(root());
    for (std::size_t i = 0; i < c.sizes.size(); ++i) attach(handle, "f" + std::to_string(i), c.sizes[i]);
    KeePassEntry& e = keepass::resolve_entry_mut(handle);
    e.history.emplace();
    for (std::size_t v = 0; v < c.versions_holding_it; ++v) {
      KeePassEntry version = keepass::new_keepass_entry(e.id, e.parent);
      // Reuses the current entry's first attachment instead of adding new data, so the sum can
      // grow just by counting the same data once per version.
      version.attachments.insert_or_assign(SecureString(std::string_view("f0")), e.attachments.begin()->second);
      e.history->push_back(std::move(version));
    }
    auto context = walk();
    EXPECT_EQ(error(), c.want) << c.name;
    // A failed walk is judged by its message alone; its context is not inspected.
    if (status) {
      ASSERT_EQ(context->attachments.size(), c.sizes.size() + c.versions_holding_it) << c.name;
      EXPECT_EQ(context->attachments[0].data.size(), c.sizes[0]);
      EXPECT_EQ(*member_of(context->items[0], "attachments").as_array()->front().find("size")->as_unsigned(),
                c.sizes[0]);
    }
  }
}

// Fills the folder list directly and then resolves paths at the boundary of 100,000 folders.
TEST(KeePassImportFolders, TheFolderLimitCountsTheRootFolder) {
  // The collection limit keeps a database below it; the folder list's own
  // bound is tested on the context.
  SequenceRandom random;
  KeePassImportContext context(kFixedNowText, true, random);
  // Creates the root folder, which must exist before paths are resolved. It is the first of the
  // 99,999 that the loop fills up to with empty objects.
  ASSERT_TRUE(import_keepass_folders(context));
  while (context.folders.size() < 99'999) context.folders.emplace_back(JsonObject());
  std::vector<SecureString> path;
  path.emplace_back(std::string_view("a"));
  ASSERT_TRUE(resolve_keepass_folder(context, path));
  EXPECT_EQ(context.folders.size(), 100'000U);
  // The same path finds the folder made above, so it succeeds even with the list full. The longer
  // path next needs a folder number 100,001 and is refused.
  EXPECT_TRUE(resolve_keepass_folder(context, path));
  path.emplace_back(std::string_view("b"));
  EXPECT_EQ(resolve_keepass_folder(context, path).error().message, "The KeePass database exceeds the folder limit");
}

TEST(KeePassImportText, CleaningDropsControlsAndTrims) {
  SequenceRandom random;
  KeePassImportContext context(kFixedNowText, true, random);
  // Controls are removed wherever they stand, except that tab, carriage return and line feed
  // survive inside the text and go only at its ends.
  const std::pair<std::string, std::string> cases[] = {
      {"A\x01"
       "B",
       "AB"},
      {"  bob  ", "bob"},
      {"\t\n x \r", "x"},
      {"a\x7F"
       "b\x0B\x0C\x1F",
       "ab"},
      {"keep\ttab\r\nlines", "keep\ttab\r\nlines"},
      {"\xC2\xA0 wide \xE3\x80\x80", "wide"},  // White_Space beyond ASCII
      {"\xC2\x80"
       "c1",
       "\xC2\x80"
       "c1"},  // C1 controls stay
  };
  for (const auto& [in, want] : cases) {
    auto cleaned = clean_keepass_text(context, in);
    ASSERT_TRUE(cleaned) << in;
    EXPECT_EQ(cleaned->view(), want);
  }
  // Adding 2 to this count would wrap round to 0 and slip under the limit. The sum has to stop at
  // the maximum instead, so the call fails and later calls with the same counter would as well.
  std::uint64_t units = UINT64_MAX - 1;
  EXPECT_EQ(copy_keepass_text(units, "ab").error().message, "KeePass text content exceeds the 50 MiB aggregate limit");
  EXPECT_EQ(units, UINT64_MAX);
}

// The label uses the time down to the minute, 16 characters, with the "T" turned into a blank.
TEST(KeePassImportText, RootFolderLabel) {
  // The third time has 15 characters, too few, so the fixed label is used. The fourth has 17
  // bytes, but a cut after 16 would split the two-byte last character, so it falls back too.
  const std::pair<std::string, std::string> cases[] = {
      {"2024-03-05T14:07:09.123Z", "Imported from KeePass (2024-03-05 14:07)"},
      {"2024-03-05T14:07", "Imported from KeePass (2024-03-05 14:07)"},
      {"2024-03-05T14:0", "Imported from KeePass (KeePass import)"},
      {"2024-03-05T14:0\xC3\xA9", "Imported from KeePass (KeePass import)"},
  };
  for (const auto& [time, want] : cases) {
    SequenceRandom random;
    KeePassImportContext context(time, true, random);
    ASSERT_TRUE(import_keepass_folders(context));
    EXPECT_EQ(text_of(context.folders.front(), "name"), want) << time;
  }
}

}  // namespace
}  // namespace tolvane::imports
