// The group and entry records of version-1 content, given to the record
// readers as hand-written fields.
#include <gtest/gtest.h>

#include <algorithm>

#include "keepass/format/open_error.hpp"
#include "keepass/kdb/records.hpp"
#include "tests/keepass/kdb/kdb_fixture.hpp"
#include "tests/keepass/reader_context.hpp"

namespace tolvane::keepass {
namespace {

using test::Bytes;
using test::KdbContent;

// Each call builds a separate database with the same fixed root id, so no case sees groups,
// entries or attachments left by another. The root is named because the rendered tree starts with
// that name, and the expected strings begin with "Root".
KeePassDatabase empty_database() {
  GroupId root;
  root.uuid.fill(0x11);
  KeePassDatabase db = new_keepass_database(root);
  resolve_group_mut(root_group_mut(db)).name.assign("Root");
  return db;
}

// The tree after reading the groups and the entries, or the failure's text.
std::string read_content(const KdbContent& content, std::uint32_t groups, std::uint32_t entries) {
  KeePassDatabase db = empty_database();
  // One reader serves both calls: entries begin where the last counted group ended. The group
  // count must therefore match the group records in the content, or the entry reader would start
  // at the wrong record.
  ByteReader reader(content.bytes());
  auto map = read_kdb_groups(db, groups, reader, test::reader_context());
  // A group failure returns here, before the map is dereferenced, so the text always belongs to
  // the first reader that failed.
  if (!map) return "error: " + format_keepass_open_error(map.error());
  auto read = read_kdb_entries(db, *map, entries, reader, test::reader_context());
  if (!read) return "error: " + format_keepass_open_error(read.error());
  return test::render_tree(db);
}

// A group's level may be at most one deeper than the group before it. In levels 0 1 1 0 2, D is at
// 0, so E may be at most 1 and its 2 is refused. The first group may also be at level 1, and it
// still hangs under the root. Number and level are judged when the end field is reached, so a
// level of 5 followed by 0 passes, while a wrong field size fails at once, even in content with no
// end field.
TEST(KdbRecords, GroupTreesAndTheirFailures) {
  struct Case {
    const char* name;
    KdbContent content;
    std::uint32_t groups;
    // Either the whole tree, with subgroups in braces and entries in square brackets, or "error: "
    // and the exact message, so a case also fixes which check fires first.
    std::string expected;
  } cases[] = {
      {"levels 0 1 1 0", KdbContent().group(1, 0, "A").group(2, 1, "B").group(3, 1, "C").group(4, 0, "D"), 4,
       "Root{A{B,C},D}"},
      {"levels 0 1 1 0 2",
       KdbContent().group(1, 0, "A").group(2, 1, "B").group(3, 1, "C").group(4, 0, "D").group(5, 2, "E"), 5,
       "error: Invalid group level: got Some(2), expected 1"},
      {"first group at level 1 goes under the root", KdbContent().group(1, 1, "A").group(2, 2, "B"), 2, "Root{A{B}}"},
      {"deep then back up", KdbContent().group(1, 0, "A").group(2, 1, "B").group(3, 2, "C").group(4, 1, "D"), 4,
       "Root{A{B{C},D}}"},
      {"no level", KdbContent().group(1, 0, "A").group(2, 1, "B").u32(1, 3).text(2, "C").end(), 3,
       "error: Invalid group level: got None, expected 2"},
      {"no number", KdbContent().text(2, "A").u16(8, 0).end(), 1, "error: Invalid group ID: None"},
      {"number checked before level", KdbContent().end(), 1, "error: Invalid group ID: None"},
      {"unknown field type", KdbContent().u32(1, 1).zeros(0x000A, 4).end(), 1, "error: Invalid group field type: 10"},
      {"type 0x000A even with no data", KdbContent().u32(1, 1).zeros(0x000A, 0).end(), 1,
       "error: Invalid group field type: 10"},
      {"5-byte field of 4", KdbContent().u32(1, 1).zeros(3, 4), 1,
       "error: Field of type 3 has invalid length 4, expected 5"},
      {"number of 3 bytes", KdbContent().zeros(1, 3), 1, "error: Field of type 1 has invalid length 3, expected 4"},
      {"level of 4 bytes", KdbContent().u32(1, 1).u32(8, 0), 1,
       "error: Field of type 8 has invalid length 4, expected 2"},
      {"type 7 of 5 bytes", KdbContent().zeros(7, 5), 1, "error: Field of type 7 has invalid length 5, expected 4"},
      {"type 9 of 0 bytes", KdbContent().zeros(9, 0), 1, "error: Field of type 9 has invalid length 0, expected 4"},
      {"end field with data", KdbContent().u32(1, 1).u16(8, 0).zeros(0xFFFF, 1), 1,
       "error: Field of type 65535 has invalid length 1, expected 0"},
      {"skipped fields of the right sizes",
       KdbContent()
           .zeros(0, 3)
           .u32(1, 1)
           .zeros(3, 5)
           .zeros(4, 5)
           .zeros(5, 5)
           .zeros(6, 5)
           .zeros(7, 4)
           .zeros(9, 4)
           .text(2, "A")
           .u16(8, 0)
           .end(),
       1, "Root{A}"},
      {"later name and level win", KdbContent().u32(1, 1).text(2, "X").u16(8, 5).text(2, "A").u16(8, 0).end(), 1,
       "Root{A}"},
      {"no name is the empty name", KdbContent().u32(1, 1).u16(8, 0).end().group(2, 1, "B"), 2, "Root{{B}}"},
      {"trailing NULs go, inner ones stay", KdbContent().group(1, 0, std::string("Inbox\0\0", 7)), 1, "Root{Inbox}"},
      {"ill-formed UTF-8",
       KdbContent().group(1, 0,
                          "a\xFF"
                          "b\xE2\x82"),
       1,
       "Root{a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD}"},
      {"fewer records than counted", KdbContent().group(1, 0, "A"), 2, "error: Unexpected end of file"},
      {"count of 2^32-1 ends with the content", KdbContent().group(1, 0, "A"), 0xFFFFFFFF,
       "error: Unexpected end of file"},
      {"count 0 reads nothing", KdbContent().zeros(0x000A, 0), 0, "Root"},
  };
  // No entries are asked for, so the entry reader leaves the rest of the content alone. That is
  // how the count 0 case can hold a field type that a group would refuse and still give the bare
  // root.
  for (const auto& c : cases) EXPECT_EQ(read_content(c.content, c.groups, 0), c.expected) << c.name;
}

// A field is a 2-byte type, a 4-byte size and then the data. Whichever part is cut, the result
// must be the end-of-file error and not one about the field's length or type.
TEST(KdbRecords, FieldsCutShortAreTheEndOfTheFile) {
  const Bytes whole = KdbContent().u32(1, 1).bytes();  // type, size, 4 data bytes
  // The whole field is 10 bytes, so the cuts run from 1 to 9: 1 splits the type, 2 to 5 leave the
  // size missing or partial, and 6 to 9 leave fewer than the 4 data bytes.
  for (std::size_t cut = 1; cut < whole.size(); ++cut) {
    KdbContent content;
    content.raw(std::span(whole).first(cut));
    EXPECT_EQ(read_content(content, 1, 0), "error: Unexpected end of file") << cut;
  }
  // A size near 2^32 is compared with what is left, not added to an offset.
  KdbContent huge;
  // Type 2 is the group name, which has no fixed length, so no length check can fail first. The
  // data starts at offset 6; adding 0xFFFFFFFF in 32 bits would wrap to 5, which looks as if it
  // lies inside these 8 bytes.
  huge.raw(Bytes{0x02, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 'a', 'b'});
  EXPECT_EQ(read_content(huge, 1, 0), "error: Unexpected end of file");
}

// Entries find their group through the map built by the group reader. Number 0 means the root even
// when no group was read, a repeated number leads to the last group that carried it, and a number
// missing from the map is an error, as is an entry without one. As with groups, wrong sizes are
// reported as soon as the field is met.
TEST(KdbRecords, EntriesGoToTheGroupTheirNumberNames) {
  const test::KdbCase cases[] = {
      {"group 0 is the root", KdbContent().group(1, 0, "A").entry(0, "e").entry(1, "f"), 1, 2, "Root[e]{A[f]}"},
      {"a repeated number moves to the later group", KdbContent().group(5, 0, "A").group(5, 0, "B").entry(5, "e"), 2, 1,
       "Root{A,B[e]}"},
      {"unknown number", KdbContent().group(1, 0, "A").entry(7, "e"), 1, 1, "error: Invalid group ID: Some(7)"},
      {"no number", KdbContent().text(4, "e").end(), 0, 1, "error: Invalid group ID: None"},
      {"a number does not carry to the next entry", KdbContent().entry(0, "e").text(4, "f").end(), 0, 2,
       "error: Invalid group ID: None"},
      {"field type 0x000F", KdbContent().u32(2, 0).zeros(0x000F, 0).end(), 0, 1, "error: Invalid entry field type: 15"},
      {"field type 0xFFFE", KdbContent().u32(2, 0).zeros(0xFFFE, 2).end(), 0, 1,
       "error: Invalid entry field type: 65534"},
      {"16-byte field of 15", KdbContent().zeros(1, 15), 0, 1,
       "error: Field of type 1 has invalid length 15, expected 16"},
      {"group number of 2 bytes", KdbContent().zeros(2, 2), 0, 1,
       "error: Field of type 2 has invalid length 2, expected 4"},
      {"type 3 of 5 bytes", KdbContent().zeros(3, 5), 0, 1, "error: Field of type 3 has invalid length 5, expected 4"},
      {"type 0x000C of 4 bytes", KdbContent().zeros(0x0C, 4), 0, 1,
       "error: Field of type 12 has invalid length 4, expected 5"},
      {"end field with data", KdbContent().u32(2, 0).zeros(0xFFFF, 4), 0, 1,
       "error: Field of type 65535 has invalid length 4, expected 0"},
      {"skipped fields of the right sizes",
       KdbContent().zeros(0, 7).zeros(1, 16).zeros(3, 4).zeros(9, 5).zeros(10, 5).zeros(11, 5).zeros(12, 5).entry(0,
                                                                                                                  "e"),
       0, 1, "Root[e]"},
      {"bytes after the last entry are ignored", KdbContent().entry(0, "e").zeros(0x7777, 3).raw(Bytes{1, 2, 3}), 0, 1,
       "Root[e]"},
      {"fewer entries than counted", KdbContent().entry(0, "e"), 0, 2, "error: Unexpected end of file"},
      {"count of 2^32-1 ends with the content", KdbContent().entry(0, "e"), 0, 0xFFFFFFFF,
       "error: Unexpected end of file"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_content(c.content, c.groups, c.entries), c.expected) << c.name;
}

// The one entry of content holding `entry_fields` and its end field, in the root.
const KeePassEntry& only_entry(KeePassDatabase& db, const KdbContent& content, std::uint32_t entries = 1) {
  ByteReader reader(content.bytes());
  // Reading zero groups consumes nothing and still yields a map in which number 0 is the root,
  // which is why the entries passed here carry group number 0.
  auto map = read_kdb_groups(db, 0, reader, test::reader_context());
  EXPECT_TRUE(map.ok());
  auto read = read_kdb_entries(db, *map, entries, reader, test::reader_context());
  EXPECT_TRUE(read.ok()) << format_keepass_open_error(read.error());
  const auto& list = resolve_group_ref(root_group_ref(db)).entries.items();
  // Calling front() on an empty list is undefined. The ASSERT macros can't be used here, since
  // they return without a value and this function returns a reference, so an exception ends the
  // test instead.
  if (list.empty()) throw std::runtime_error("no entry");
  // The entry is looked up in the caller's database, so the reference must not be used after that
  // database is gone.
  return resolve_entry_ref({&db, list.front(), std::nullopt});
}

TEST(KdbRecords, EntryFieldsAreTextsAndTheLaterValueWins) {
  KeePassDatabase db = empty_database();
  const KeePassEntry& e = only_entry(db, KdbContent()
                                             .u32(2, 0)
                                             .text(4, std::string("first\0", 6))
                                             .text(5, "https://example.org\0")
                                             .text(6, "user\0")
                                             .text(7, std::string("old secret\0", 11))
                                             .text(7, std::string("   \0\0", 5))
                                             .text(8, std::string("line 1\nline\0 2\0", 15))
                                             .text(4, "second")
                                             .end());
  // Seven text fields were written, but types 4 and 7 came twice and each later value replaced the
  // earlier one, leaving five. The group number is not kept as a field.
  EXPECT_EQ(e.fields.size(), 5u);
  EXPECT_EQ(read_entry_title(e), "second");
  EXPECT_EQ(read_entry_url(e), "https://example.org");
  EXPECT_EQ(read_entry_username(e), "user");
  // Only the two trailing NULs are cut from the 5 bytes; the three spaces are part of the password
  // and must not be trimmed.
  EXPECT_EQ(read_entry_password(e), "   ");
  // Of the 15 bytes written, the last NUL goes and the one inside stays. The explicit length of 14
  // is needed because a plain literal would end at the inner NUL.
  EXPECT_EQ(read_entry_field(e, "Notes"), std::string_view("line 1\nline\0 2", 14));
  // The password is the one field marked protected; the other four must not be.
  for (const auto& [key, value] : e.fields) EXPECT_EQ(value.is_protected(), key.view() == "Password") << key.view();
}

// The attachments of each entry of the content, as "name=data" in name order,
// entries separated by "|".
std::string attachments_of(const KdbContent& content, std::uint32_t entries) {
  KeePassDatabase db = empty_database();
  ByteReader reader(content.bytes());
  auto map = read_kdb_groups(db, 0, reader, test::reader_context());
  auto read = read_kdb_entries(db, *map, entries, reader, test::reader_context());
  if (!read) return "error: " + format_keepass_open_error(read.error());
  std::string out;
  bool first = true;
  for (const EntryId& id : resolve_group_ref(root_group_ref(db)).entries.items()) {
    // The separator goes before each entry but the first, so entries without attachments still
    // show: two such entries give "|", and a pair in the first of two gives "(a.txt=hello)|".
    if (!first) out += '|';
    first = false;
    auto pairs = iter_entry_attachments({&db, id, std::nullopt});
    // Pairs compare by name first, so the expected text does not depend on the order in which the
    // attachments are iterated.
    std::sort(pairs.begin(), pairs.end());
    for (const auto& [name, attachment] : pairs) {
      // An entry holds only the name and an id; the bytes live in the database and are reached
      // through that id.
      const KeePassAttachment& a = resolve_attachment_ref({&db, attachment});
      EXPECT_TRUE(a.data.is_protected());
      out += "(" + std::string(name.view()) + "=" + std::string(as_text(a.data.bytes())) + ")";
    }
  }
  return out;
}

// Names and data may come in either order, and what is pending is dropped at the end of its entry.
// In the third case "lonely" is followed by "late" in the next entry: if the name were carried
// over, the two would wrongly form an attachment.
TEST(KdbRecords, AttachmentsPairANameWithDataInOneEntry) {
  // Both helpers append to the builder and return it, so nested calls write the innermost field
  // first: data(name(c, "a.txt"), "hello") records the name before the data. The name gets a
  // closing NUL, which the reader strips again.
  const auto name = [](KdbContent& c, std::string_view n) -> KdbContent& {
    return c.text(0x0D, std::string(n) + '\0');
  };
  const auto data = [](KdbContent& c, std::string_view d) -> KdbContent& { return c.text(0x0E, d); };
  struct Case {
    const char* name;
    KdbContent content;
    std::uint32_t entries;
    std::string expected;
  };
  // The cases are built in blocks because the helpers take a non-const reference, which needs a
  // named builder and can't bind to a temporary.
  std::vector<Case> cases;
  {
    KdbContent c;
    c.u32(2, 0);
    data(name(c, "a.txt"), "hello").end();
    c.u32(2, 0).end();
    cases.push_back({"name then data; the name does not reach the next entry", c, 2, "(a.txt=hello)|"});
  }
  {
    KdbContent c;
    c.u32(2, 0);
    name(data(c, "bytes"), "b.bin").end();
    c.u32(2, 0).end();
    cases.push_back({"data then name; the data does not reach the next entry", c, 2, "(b.bin=bytes)|"});
  }
  {
    KdbContent c;
    c.u32(2, 0);
    name(c, "lonely").end();
    c.u32(2, 0);
    data(c, "late").end();
    cases.push_back({"a name alone and data alone are dropped", c, 2, "|"});
  }
  {
    KdbContent c;
    c.u32(2, 0);
    data(name(c, ""), "").end();
    c.u32(2, 0);
    name(data(c, ""), "").end();
    cases.push_back({"an empty name with no data is no attachment, in either order", c, 2, "|"});
  }
  {
    KdbContent c;
    c.u32(2, 0);
    data(name(c, ""), "x").end();
    c.u32(2, 0);
    data(name(c, "empty"), "").end();
    cases.push_back({"an empty name with data, or a name with no data, is one", c, 2, "(=x)|(empty=)"});
  }
  {
    KdbContent c;
    c.u32(2, 0);
    // The name stays current after the first data field, so "second" replaces "first" under "n"
    // instead of being dropped for want of a name.
    data(data(name(c, "n"), "first"), "second").end();
    cases.push_back({"name, data, data: the later data under the name", c, 1, "(n=second)"});
  }
  {
    KdbContent c;
    c.u32(2, 0);
    // The data likewise stays current after "one" has used it, so "two" gets it as well.
    name(name(data(c, "shared"), "one"), "two").end();
    cases.push_back({"data, name, name: the data under both names", c, 1, "(one=shared)(two=shared)"});
  }
  for (const auto& c : cases) EXPECT_EQ(attachments_of(c.content, c.entries), c.expected) << c.name;
}

// One data field followed by many names: every name has the data, held once.
TEST(KdbRecords, DataRecordedUnderManyNamesIsHeldOnce) {
  // With a copy for each name, the 4096 bytes would grow to 81,920,000, so a small input could
  // take a great deal of memory.
  constexpr std::size_t kNames = 20'000;
  KdbContent c;
  c.u32(2, 0).field(0x0E, Bytes(4096, 0x5A));
  // The number makes each name distinct; a repeated name would replace an earlier one and lower
  // the count checked below.
  for (std::size_t i = 0; i < kNames; ++i) c.text(0x0D, "name " + std::to_string(i));
  c.end();
  KeePassDatabase db = empty_database();
  const KeePassEntry& e = only_entry(db, c);
  EXPECT_EQ(e.attachments.size(), kNames);
  // This must stop the test on failure, because the next statement dereferences begin(), which is
  // invalid for an empty map.
  ASSERT_EQ(db.attachments.size(), 1u);
  const KeePassAttachment& a = db.attachments.begin()->second;
  EXPECT_EQ(a.data.bytes().size(), 4096u);
  // Ids are compared, not bytes: equal bytes would also be found in separate copies, while equal
  // ids show that the names share one attachment.
  for (const auto& [name, id] : e.attachments) EXPECT_EQ(id, a.id) << name.view();
}

}  // namespace
}  // namespace tolvane::keepass
