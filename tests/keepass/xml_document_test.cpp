// Reading the KeePass XML document into its records: the reading rules
// (missing and repeated fields, list runs, group children, prefixes, nil,
// text pieces) and the failures, as tables of small documents.
#include <gtest/gtest.h>

#include "keepass/xml/document.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::keepass {
namespace {

// Both are well-formed 16-byte IDs. The first belongs to the root group of doc, the second to the
// entries built by entry.
constexpr const char* kUuid = "AAAAAAAAAAAAAAAAAAAAAA==";
constexpr const char* kUuid1 = "AQEBAQEBAQEBAQEBAQEBAQ==";

// A document with the given Meta content and root group content.
std::string doc(std::string_view meta, std::string_view group) {
  // The extra content lands after the UUID and Name, so a case can repeat or add fields without
  // supplying the required ones. The XML declaration takes up columns, which matters if a case
  // expects a position.
  return "<?xml version=\"1.0\"?><KeePassFile><Meta>" + std::string(meta) + "</Meta><Root><Group><UUID>" + kUuid +
         "</UUID><Name>R</Name>" + std::string(group) + "</Group></Root></KeePassFile>";
}

std::string entry(std::string_view body) {
  // The UUID is already written, so a body needs only the part under test, and a second UUID in it
  // counts as a duplicate.
  return "<Entry><UUID>" + std::string(kUuid1) + "</UUID>" + std::string(body) + "</Entry>";
}

std::string error_of(const std::string& xml) {
  // Only the outcome is kept; an accepted document gives "ok", which then shows up as a mismatch
  // in the table of refusals.
  auto r = parse_keepass_document(as_bytes(xml));
  return r.ok() ? "ok" : r.error();
}

// Each row expects the first failure the reader meets. An attribute is named with an @, as in
// `@Ref`, and the mixed groups and entries of a group go by `$value`. Unknown elements are
// skipped, so a misspelt or lower-case field shows up as missing: an entry with only <uuid> fails
// for want of `UUID`.
TEST(KeePassXmlDocument, RefusedDocuments) {
  // A list must be one unbroken run: entries, then <Times/>, then another entry is a duplicate
  // `$value`, and even a stray "x" between two <String> elements splits the run. The row using
  // replace puts a second group before "</Root>", 7 being the length of that tag. The repeat is
  // reported, not the missing UUID of the empty group.
  const std::pair<std::string, std::string> cases[] = {
      {std::string("<KeePassFile><Root><Group><UUID>") + kUuid + "</UUID><Name/></Group></Root></KeePassFile>",
       "missing field `Meta`"},
      {"<KeePassFile><Meta/></KeePassFile>", "missing field `Root`"},
      {"<KeePassFile/>", "missing field `Meta`"},
      {"<KeePassFile><Meta/><Meta/><Root/></KeePassFile>", "duplicate field `Meta`"},
      {"<KeePassFile><Meta/><Root/></KeePassFile>", "missing field `Group`"},
      {doc("", "").replace(doc("", "").find("</Root>"), 7, "<Group/></Root>"), "duplicate field `Group`"},
      {"<KeePassFile><Meta/><Root><Group/></Root></KeePassFile>", "missing field `UUID`"},
      {std::string("<KeePassFile><Meta/><Root><Group><UUID>") + kUuid + "</UUID></Group></Root></KeePassFile>",
       "missing field `Name`"},
      {doc("", "<Item/>"), "unknown variant `Item`, expected `Group` or `Entry`"},
      {doc("", "text"), "unknown variant `$text`, expected `Group` or `Entry`"},
      {doc("", entry("") + "<Times/>" + "<Entry/>"), "duplicate field `$value`"},
      {doc("", entry("<String><Key>a</Key><Value/></String><Times/><String><Key>b</Key><Value/></String>")),
       "duplicate field `String`"},
      {doc("", entry("<String><Key>a</Key><Value/></String>x<String><Key>b</Key><Value/></String>")),
       "duplicate field `String`"},
      {doc("", "<Entry><uuid>x</uuid></Entry>"), "missing field `UUID`"},
      {doc("", entry("<UUID>x</UUID>")), "duplicate field `UUID`"},
      {doc("", entry("<String><Value/></String>")), "missing field `Key`"},
      {doc("", entry("<String><Key>k</Key></String>")), "missing field `Value`"},
      {doc("", entry("<Binary><Key>k</Key><Value>data</Value></Binary>")), "missing field `@Ref`"},
      {doc("", entry("<Binary><Key>k</Key><Value Ref=\"x\"/></Binary>")),
       "invalid type: string \"x\", expected an unsigned 64-bit number"},
      {doc("", entry("<String><Key>k</Key><Value Protected=\"yes\">v</Value></String>")),
       "Invalid boolean string: yes"},
      {doc("", entry("<String><Key>k</Key><Value>a<b/>c</Value></String>")), "unexpected start tag <b> inside a value"},
      {doc("", entry("<AutoType><Association><Window>w</Window></Association></AutoType>")),
       "missing field `KeystrokeSequence`"},
      {doc("", entry("<IconID>-1</IconID>")), "error parsing: invalid digit found in string"},
      {doc("", entry("<IconID> 5</IconID>")), "error parsing: invalid digit found in string"},
      {doc("", entry("<CustomIconUUID></CustomIconUUID>")), "invalid length: expected 16 bytes, found 0"},
      {doc("", entry("<ForegroundColor>red</ForegroundColor>")), "Cannot parse color: 'red'"},
      {doc("", "<EnableSearching> true </EnableSearching>"), "Invalid boolean string:  true "},
      {doc("<Binaries><Binary>  </Binary></Binaries>", ""), "missing field `@ID`"},
      {doc("<Binaries><Binary>AAAA</Binary></Binaries>", ""), "missing field `@ID`"},
      {doc("<Binaries><Binary ID=\"0\">AA==</Binary><X/><Binary ID=\"1\">AA==</Binary></Binaries>", ""),
       "duplicate field `Binary`"},
      {doc(std::string("<CustomIcons><Icon><UUID>") + kUuid +
               "</UUID><LastModificationTime/><Data/></Icon></CustomIcons>",
           ""),
       "Invalid timestamp width"},
      {doc("<CustomIcons><Icon/></CustomIcons>", ""), "missing field `UUID`"},
      {doc(std::string("<CustomIcons><Icon><UUID>") + kUuid + "</UUID></Icon></CustomIcons>", ""),
       "missing field `Data`"},
      {doc("<MemoryProtection><ProtectNotes>yes</ProtectNotes></MemoryProtection>", ""), "Invalid boolean string: yes"},
      {doc("<MaintenanceHistoryDays>-1</MaintenanceHistoryDays>", ""), "error parsing: invalid digit found in string"},
      {doc("<MasterKeyChangeRec>5 x</MasterKeyChangeRec>", ""), "error parsing: invalid digit found in string"},
      {doc("<Color>FF0000</Color>", ""), "Cannot parse color: 'FF0000'"},
      {doc("<RecycleBinUUID>AAAAAAAAAAAAAAAAAAAA</RecycleBinUUID>", ""), "invalid length: expected 16 bytes, found 15"},
      {doc("<Generator>a</Generator><Generator>b</Generator>", ""), "duplicate field `Generator`"},
      {doc("<CustomData><Item><Value>v</Value></Item></CustomData>", ""), "missing field `Key`"},
      {doc("<CustomData><Item><Key>k</Key></Item></CustomData>", ""), "missing field `Value`"},
      {std::string("<Root><DeletedObjects><DeletedObject/></DeletedObjects></Root>"), "missing field `Meta`"},
      {"<?xml version=\"1.0\"?>", "no element found at line 1, column 21"},
      {"<!DOCTYPE KeePassFile><KeePassFile/>", "document type declarations are not allowed"},
      {"<KeePassFile><Meta></Root></KeePassFile>", "mismatched tag at line 1, column 21"},
      {"<KeePassFile>&undefined;</KeePassFile>", "undefined entity at line 1, column 13"},
  };
  // Columns in the syntax errors count from 0. In <KeePassFile><Meta></Root> the tags before the
  // wrong one take 13 + 6 = 19 columns, and the position given is that of its name, after "</",
  // hence 21.
  for (const auto& [xml, want] : cases) EXPECT_EQ(error_of(xml), want) << xml;
}

// Shows which Meta values are kept to the letter, which become absent and which are trimmed first.
// The same document is used twice, differing only in its colour, so the refusal at the start can
// come from nothing else.
TEST(KeePassXmlDocument, ReadsMetaAsWritten) {
  const std::string xml = doc(
      "<DatabaseName>  Vault  </DatabaseName><DatabaseDescription>   </DatabaseDescription>"
      "<HistoryMaxItems>-1</HistoryMaxItems><HistoryMaxSize>+100</HistoryMaxSize><Color># FF0000</Color>"
      "<RecycleBinUUID></RecycleBinUUID><RecycleBinEnabled>null</RecycleBinEnabled>"
      "<MemoryProtection><ProtectTitle>null</ProtectTitle><ProtectPassword>True</ProtectPassword></MemoryProtection>"
      "<Binaries><Binary ID=\" 7 \" Compressed=\"True\">H4sI</Binary></Binaries><generator>skipped</generator>",
      "");
  // "# FF0000" is seven bytes beginning with "#", but not hexadecimal.
  EXPECT_EQ(error_of(xml), "Cannot parse color: '# FF0000'");
  // Parsed again with a valid colour. The result owns its records, so the temporary document may
  // be gone by the time they are checked.
  auto r = parse_keepass_document(as_bytes(doc(
      "<DatabaseName>  Vault  </DatabaseName><DatabaseDescription>   </DatabaseDescription>"
      "<HistoryMaxItems>-1</HistoryMaxItems><HistoryMaxSize>+100</HistoryMaxSize><Color>#FF0000</Color>"
      "<RecycleBinUUID></RecycleBinUUID><RecycleBinEnabled>null</RecycleBinEnabled>"
      "<MemoryProtection><ProtectTitle>null</ProtectTitle><ProtectPassword>True</ProtectPassword></MemoryProtection>"
      "<Binaries><Binary ID=\" 7 \" Compressed=\"True\">H4sI</Binary></Binaries><generator>skipped</generator>",
      "")));
  // The checks below read through the result, so the test has to stop here if parsing failed.
  ASSERT_TRUE(r.ok()) << r.error();
  const XmlMeta& m = r->meta;
  // Spaces around a text are part of it, but the description, made of spaces only, is read as
  // absent.
  EXPECT_EQ(m.database_name->view(), "  Vault  ");
  EXPECT_FALSE(m.database_description);
  EXPECT_EQ(*m.history_max_items, -1);
  EXPECT_EQ(*m.history_max_size, 100);
  EXPECT_EQ(m.color->red, 255);
  // An empty recycle bin UUID means none, whereas an empty CustomIconUUID in an entry is refused
  // as 0 bytes long.
  EXPECT_FALSE(m.recycle_bin_uuid);
  EXPECT_FALSE(m.recycle_bin_enabled);
  // Field names are case-sensitive: the lower-case <generator> is an unknown element and is passed
  // over without an error.
  EXPECT_FALSE(m.generator);
  // A flag written as null and a flag left out, like protect_notes below, both end up without a
  // value. Code that reads them has to choose the default itself.
  EXPECT_FALSE(m.memory_protection->protect_title);
  EXPECT_TRUE(*m.memory_protection->protect_password);
  EXPECT_FALSE(m.memory_protection->protect_notes);
  ASSERT_EQ(m.binaries->size(), 1U);
  // The ID attribute " 7 " is trimmed before it is read, while the same spaces around an <IconID>
  // are an error.
  EXPECT_EQ((*m.binaries)[0].id, 7U);
  EXPECT_TRUE(*(*m.binaries)[0].compressed);
  // The attribute was not written, so the flag has no value; that is not the same as a stored
  // false.
  EXPECT_FALSE((*m.binaries)[0].is_protected);
  // The reader leaves the content as base64 text, though the binary is marked as compressed.
  // Decoding and unpacking belong to the conversion.
  EXPECT_EQ((*m.binaries)[0].text.view(), "H4sI");
}

TEST(KeePassXmlDocument, ReaderShape) {
  // Any root name, Root before Meta, prefixes without declarations, nil
  // through a declared prefix, text joined across CDATA, references and
  // comments, white space of an unprotected value kept.
  const std::string xml =
      std::string("<x:Doc xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\"><kp:Root><kp:Group><UUID>") + kUuid +
      "</UUID><Name>a<![CDATA[<b>]]>&amp;<!-- note -->c</Name><Notes i:nil=\"true\">ignored</Notes>"
      "<Times i:nil=\"1\"><CreationTime>bad</CreationTime></Times>"
      "<Entry><UUID>" +
      kUuid1 +
      "</UUID><String><Key>Password</Key><Value>   </Value></String>"
      "<String><Key>Empty</Key><Value/></String>"
      "<String><Key>P</Key><Value ProtectInMemory=\"True\">x</Value></String><Unknown><Deep/></Unknown></Entry>"
      "<Group><UUID>" +
      kUuid1 +
      "</UUID><Name/></Group>"
      "<Entry><UUID>" +
      kUuid +
      "</UUID></Entry>"
      "</kp:Group><DeletedObjects><DeletedObject><UUID>" +
      kUuid +
      "</UUID><DeletionTime>2021-03-04T05:06:07Z"
      "</DeletionTime></DeletedObject><DeletedObject><UUID>" +
      kUuid1 +
      "</UUID><deletion_time>AAAAAAAAAAA="
      "</deletion_time></DeletedObject></DeletedObjects></kp:Root><Meta/></x:Doc>";
  // Succeeding at all proves several points, since the document holds a bad <CreationTime> under a
  // nil element and an unknown element with a child inside an entry. Either would fail the call if
  // it were read as a field.
  auto r = parse_keepass_document(as_bytes(xml));
  ASSERT_TRUE(r.ok()) << r.error();
  const XmlGroup& g = r->root.group;
  // Joined from four pieces: "a", the CDATA text "<b>", the reference for "&", and "c". The
  // comment between the last two adds nothing and does not end the text.
  EXPECT_EQ(g.name.view(), "a<b>&c");
  EXPECT_FALSE(g.notes);
  // An element marked nil is absent together with its content, so the invalid time inside it is
  // not decoded. Both "true" and "1" count as nil.
  EXPECT_FALSE(g.times);
  // Entries and groups share one list in document order. The group stands between two entries and
  // must stay there.
  ASSERT_EQ(g.children.size(), 3U);
  ASSERT_TRUE(g.children[0].entry && g.children[1].group && g.children[2].entry);
  const XmlEntry& e = *g.children[0].entry;
  ASSERT_EQ(e.strings.size(), 3U);
  // A value of spaces is kept, in contrast to the blank database description, while an empty
  // <Value/> has no text at all.
  EXPECT_EQ(e.strings[0].value.text->view(), "   ");
  EXPECT_FALSE(e.strings[1].value.text);
  // ProtectInMemory is a different attribute from Protected and does not set this flag.
  EXPECT_FALSE(e.strings[2].value.is_protected);
  ASSERT_EQ(r->root.deleted_objects->size(), 2U);
  // 2021-03-04T05:06:07Z is 1614834367 seconds after the epoch, held here in milliseconds.
  EXPECT_EQ((*r->root.deleted_objects)[0].deletion_time->time.unix_ms, 1614834367000);
  // The second object writes its time as <deletion_time>. This lower-case name is accepted next to
  // DeletionTime, although other lower-case names are skipped as unknown.
  EXPECT_TRUE((*r->root.deleted_objects)[1].deletion_time->base64_form);
}

}  // namespace
}  // namespace tolvane::keepass
