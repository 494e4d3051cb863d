// The XML stage: the structure budget, the conversion into the database
// (pool numbering, key-stream order, icons, meta, record rules), and the
// worker (its name, one at a time, faults).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <thread>

#include "keepass/xml/convert.hpp"
#include "keepass/xml/stage.hpp"
#include "probe/released_memory.hpp"
#include "support/codec.hpp"
#include "support/os/os.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::keepass {
namespace {

// IDs whose base64 texts can be pasted into a document. The root group takes kRoot in each
// bare_doc, so a second group using it is a duplicate.
constexpr const char* kRoot = "AAAAAAAAAAAAAAAAAAAAAA==";
constexpr const char* kE1 = "AQEBAQEBAQEBAQEBAQEBAQ==";
constexpr const char* kE2 = "AgICAgICAgICAgICAgICAg==";
constexpr const char* kIcon = "CQkJCQkJCQkJCQkJCQkJCQ==";

// A document without the XML declaration, with the given Meta content and root
// group content.
std::string bare_doc(std::string_view meta, std::string_view group) {
  // Without a declaration a case may put something before the root element, such as a DOCTYPE, and
  // the expected columns count from <KeePassFile> itself.
  return "<KeePassFile><Meta>" + std::string(meta) + "</Meta><Root><Group><UUID>" + kRoot + "</UUID><Name>R</Name>" +
         std::string(group) + "</Group></Root></KeePassFile>";
}

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  // Some cases repeat a tag a million times; reserving the full length first avoids growing the
  // string again and again.
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

std::string budget(const std::string& xml) {
  auto r = check_xml_structure_budget(as_bytes(xml));
  return r.ok() ? "ok" : format_keepass_xml_error(r.error());
}

// The limits come in pairs of rows, the last accepted count and the first refused one: 256 open
// elements, 128 nested groups, 16 nested entries, 100,000 groups in all and 1,000,000 elements.
// The enclosing <r> counts too, so 999,999 children are accepted and one more is refused. A
// DOCTYPE gets the budget message as well, while broken syntax keeps its own.
TEST(KeePassXmlStage, StructureBudget) {
  const std::string over = "KeePass XML exceeds the safe structure budget";
  // Builds n opening tags, the inner text and n closing tags. The inner element sits one level
  // deeper, so it is the one that crosses the limit.
  const auto nest = [](std::string_view open, std::string_view close, std::size_t n, std::string_view inner) {
    return repeat(open, n) + std::string(inner) + repeat(close, n);
  };
  // A group is recognised by its name after one prefix: <kp:Group> and <x:Group> count. A name
  // with two colons and the lower-case <group> do not, so 129 of those pass as plain elements.
  const std::pair<std::string, std::string> cases[] = {
      {nest("<a>", "</a>", 256, ""), "ok"},
      {nest("<a>", "</a>", 256, "<a/>"), over},
      {nest("<Group>", "</Group>", 128, ""), "ok"},
      {nest("<Group>", "</Group>", 128, "<Group/>"), over},
      {nest("<kp:Group>", "</kp:Group>", 128, "<x:Group/>"), over},
      {nest("<a:b:Group>", "</a:b:Group>", 129, ""), "ok"},
      {nest("<group>", "</group>", 129, ""), "ok"},
      {"<r>" + nest("<Entry><History>", "</History></Entry>", 16, "") + "</r>", "ok"},
      {"<r>" + nest("<Entry><History>", "</History></Entry>", 16, "<Entry/>") + "</r>", over},
      {"<r>" + repeat("<Group/>", 100'000) + "</r>", "ok"},
      {"<r>" + repeat("<Group/>", 100'001) + "</r>", over},
      {"<r>" + repeat("<e/>", 999'999) + "</r>", "ok"},
      {"<r>" + repeat("<e/>", 1'000'000) + "</r>", over},
      {"<!DOCTYPE r><r/>", over},
      {"<r><a></b></r>", "Error parsing XML inside KDBX: mismatched tag at line 1, column 8"},
  };
  // Some documents run to megabytes, so only the first 80 characters go into a failure message.
  for (const auto& [xml, want] : cases) EXPECT_EQ(budget(xml), want) << xml.substr(0, 80);

  // The size limit comes first: no scan at all.
  std::string big(kMaxXmlDocumentBytes + 1, ' ');
  // Spaces alone are not a document and would give a syntax error if parsed. Getting the budget
  // message shows that the length was tested first.
  EXPECT_EQ(budget(big), over);
}

// The stage reads the document once, counting the budget as it goes; its
// outcome is that of the budget scan followed by the reading and conversion.
TEST(KeePassXmlStage, OnePassGivesTheOutcomeOfTheScanThenTheReading) {
  const std::string over = "KeePass XML exceeds the safe structure budget";
  const std::string xml_error = "Error parsing XML inside KDBX: ";
  // Left open after the group, so each case can add its own ending. It is 39 + 24 + 15 = 78
  // characters long. With "</Root></KeePassFile>", 21 more, a following <x/> starts at column 99,
  // as its message says.
  const std::string no_name = "<KeePassFile><Meta/><Root><Group><UUID>" + std::string(kRoot) + "</UUID></Group>";
  // 257 levels are one too many even on their own, so it does not matter how deep the case places
  // them.
  const std::string deep = repeat("<a>", 257) + repeat("</a>", 257);
  // A missing Name is found early, but it is reported only if the rest of the document is well
  // formed and within budget. The rows with no_name put a worse fault after it to check that
  // order. A change that returns at the first record failure would break them.
  const std::pair<std::string, std::string> cases[] = {
      {bare_doc("", ""), "ok"},
      {bare_doc("", "") + "<!-- after --> <?pi x?>\n", "ok"},
      {no_name + "</Root></KeePassFile>", xml_error + "missing field `Name`"},
      // A record failure, then a broken budget or a syntax error further on.
      {no_name + deep + "</Root></KeePassFile>", over},
      {no_name + "<Group>" + repeat("<Entry><History>", 17) + repeat("</History></Entry>", 17) +
           "</Group></Root></KeePassFile>",
       over},
      {no_name + "</Root></KeePassFile><x/>", xml_error + "junk after document element at line 1, column 99"},
      {no_name + "<v>&undefined;</v></Root></KeePassFile>", xml_error + "undefined entity at line 1, column 81"},
      {no_name + "</Root></Wrong>", xml_error + "mismatched tag at line 1, column 87"},
      // A broken budget inside a subtree the reading skips.
      {bare_doc("<Unknown>" + deep + "</Unknown>", ""), over},
      {bare_doc("", "") + "<x/>", xml_error + "junk after document element at line 1, column 119"},
      {"<!DOCTYPE KeePassFile>" + bare_doc("", ""), over},
      {"<KeePassFile><Meta/><!DOCTYPE x></KeePassFile>",
       xml_error + "not well-formed (invalid token) at line 1, column 22"},
  };
  // A refused document starts no worker.
  int workers = 0;
  // Counts the documents expected to succeed. Even the row whose only fault is the missing Name
  // must not add a worker.
  int read = 0;
  // The hook holds a reference to a local variable, so it has to be taken out again before this
  // test returns.
  testing::set_xml_worker_hook([&] { ++workers; });
  for (const auto& [xml, want] : cases) {
    if (want == "ok") ++read;
    auto cipher = make_inner_stream_cipher(KeePassInnerStream::None, {});
    auto db = parse_kdbx_xml(as_bytes(xml), {}, cipher);
    const std::string got = db.ok() ? "ok" : format_keepass_xml_error(db.error());
    EXPECT_EQ(got, want) << xml.substr(0, 120);

    // The second route gets a cipher of its own, so that it does not start from a state the first
    // one left behind.
    auto stepwise_cipher = make_inner_stream_cipher(KeePassInnerStream::None, {});
    std::string stepwise;
    // The longer route: a scan for the budget first, then reading and conversion only if the scan
    // passed. A scan failure therefore hides a record failure, and the single pass has to give the
    // same answer.
    if (auto scan = check_xml_structure_budget(as_bytes(xml)); !scan) {
      stepwise = format_keepass_xml_error(scan.error());
    } else {
      auto converted = convert_kdbx_xml(as_bytes(xml), {}, stepwise_cipher);
      stepwise = converted.ok() ? "ok" : format_keepass_xml_error(converted.error());
    }
    EXPECT_EQ(got, stepwise) << xml.substr(0, 120);
  }
  testing::set_xml_worker_hook({});
  // Runs of the worker hook must match the accepted documents one for one.
  EXPECT_EQ(workers, read);
}

// Encrypts the plaintexts in order with a fresh inner stream of that key:
// the base64 texts a writer would store.
std::vector<std::string> protect(KeePassInnerStream kind, std::span<const std::uint8_t> key,
                                 const std::vector<std::string>& plain) {
  // A stream cipher combines data and key stream with XOR, so decrypt also encrypts. The cipher
  // keeps its place between calls, which makes the order of the plaintexts part of the result.
  auto cipher = make_inner_stream_cipher(kind, key);
  std::vector<std::string> out;
  for (const auto& p : plain) out.push_back(base64_encode(cipher.decrypt(as_bytes(p))));
  return out;
}

Result<KeePassDatabase, KeePassXmlError> stage(const std::string& xml, std::span<const KeePassAttachmentData> header,
                                               KeePassInnerStream kind = KeePassInnerStream::None,
                                               std::span<const std::uint8_t> key = {}) {
  // A new cipher for each call, so every document is read from the beginning of the key stream. It
  // lives until parse_kdbx_xml returns.
  auto cipher = make_inner_stream_cipher(kind, key);
  return parse_kdbx_xml(as_bytes(xml), header, cipher);
}

// Protected values use up one continuous key stream, so each must be decrypted in the order in
// which it stands in the document. If one were taken out of turn, the values after it would come
// out as garbage.
TEST(KeePassXmlStage, KeyStreamRunsInDocumentOrder) {
  const std::vector<std::uint8_t> key = {1, 2, 3};
  for (const auto kind : {KeePassInnerStream::Salsa20, KeePassInnerStream::ChaCha20}) {
    // A protected Meta binary first, then the entry, then its history version.
    const auto c = protect(kind, key, {"binary bytes", "current", "historic"});
    // A protected value of one space stands between the current password and the historic one, but
    // protect was given no plaintext for it. It must therefore use no key stream, or "historic"
    // would not decrypt.
    const std::string xml = bare_doc(
        "<Binaries><Binary ID=\"0\" Protected=\"True\">" + c[0] + "</Binary></Binaries>",
        std::string("<Entry><UUID>") + kE1 + "</UUID><String><Key>Password</Key>" + "<Value Protected=\"True\">" +
            c[1] + "</Value></String>" + "<String><Key>Empty</Key><Value Protected=\"True\"> </Value></String>" +
            "<History><Entry><UUID>" + kE1 + "</UUID><String><Key>Password</Key>" + "<Value Protected=\"True\">" +
            c[2] + "</Value></String></Entry></History></Entry>");
    auto db = stage(xml, {}, kind, key);
    ASSERT_TRUE(db.ok()) << format_keepass_xml_error(db.error());
    const auto& e = db->entries.at(EntryId{decode_uuid(kE1).value()});
    EXPECT_EQ(*read_entry_password(e), "current");
    EXPECT_TRUE(e.fields.at(SecureString("Password")).is_protected());
    // A blank protected value leaves no field behind, not even an empty one.
    EXPECT_EQ(e.fields.count(std::string("Empty")), 0U);
    EXPECT_EQ(*read_entry_password((*e.history)[0]), "historic");
    // The binary keeps its ID of 0 as its pool number and stays marked as protected after it is
    // decrypted.
    const auto& a = db->attachments.at(0).data;
    EXPECT_TRUE(a.is_protected());
    EXPECT_EQ(std::string(a.bytes().begin(), a.bytes().end()), "binary bytes");
  }
}

TEST(KeePassXmlStage, PoolNumbersAndReferences) {
  // Listed out of order, as keepassxc lists them: each binary is numbered by
  // its ID, which the entries refer to.
  const std::string meta =
      "<Binaries><Binary ID=\"8\">Yg==</Binary><Binary ID=\"7\">YQ==</Binary><Binary ID=\"9\">Yw==</Binary></Binaries>";
  // One reference names a listed binary and the other an ID that no binary has. The second is left
  // out without failing the document.
  const std::string group = std::string("<Entry><UUID>") + kE1 + "</UUID>" +
                            "<Binary><Key>second</Key><Value Ref=\"8\"/></Binary>" +
                            "<Binary><Key>dropped</Key><Value Ref=\"1\"/></Binary></Entry>";
  auto db = stage(bare_doc(meta, group), {});
  ASSERT_TRUE(db.ok()) << format_keepass_xml_error(db.error());
  const auto& e = db->entries.at(EntryId{decode_uuid(kE1).value()});
  ASSERT_EQ(e.attachments.size(), 1U);
  EXPECT_EQ(e.attachments.at(SecureString("second")), 8U);
  // The stored bytes are the decoded content, so the letter shows which binary ended up under
  // which number: Yg== is "b" and YQ== is "a".
  EXPECT_EQ(db->attachments.at(8).data.bytes()[0], 'b');
  EXPECT_EQ(db->attachments.at(7).data.bytes()[0], 'a');
  // An owner is an entry together with a version, and nullopt stands for the current one. Binary 7
  // has no reference to it, yet it stays in the pool with an empty owner set.
  EXPECT_EQ(db->attachments.at(8).owners.count(EntryVersion{e.id, std::nullopt}), 1U);
  EXPECT_EQ(db->attachments.at(7).owners.size(), 0U);

  // An ID taken already, by an earlier binary or a header binary: the lowest
  // number no ID claims.
  auto repeated = stage(bare_doc("<Binaries><Binary ID=\"0\">YQ==</Binary><Binary ID=\"0\">Yg==</Binary>"
                                 "<Binary ID=\"1\">Yw==</Binary></Binaries>",
                                 ""),
                        {});
  // The IDs are 0, 0 and 1. The first binary takes 0, and the second cannot. Number 1 is claimed
  // by the third, though that comes later, so the second moves to 2.
  ASSERT_TRUE(repeated.ok());
  EXPECT_EQ(repeated->attachments.at(0).data.bytes()[0], 'a');
  EXPECT_EQ(repeated->attachments.at(1).data.bytes()[0], 'c');
  EXPECT_EQ(repeated->attachments.at(2).data.bytes()[0], 'b');
  // Header binaries are numbered by position, here 0 and 1, before those in Meta. The Meta binary
  // with ID 0 finds both numbers taken and goes to 2.
  std::vector<KeePassAttachmentData> header;
  header.push_back(KeePassAttachmentData::plain(SecureBytes{1}));
  header.push_back(KeePassAttachmentData::protected_bytes(SecureBytes{2}));
  auto db4 = stage(bare_doc("<Binaries><Binary ID=\"0\">YQ==</Binary></Binaries>", ""), header);
  ASSERT_TRUE(db4.ok());
  EXPECT_TRUE(db4->attachments.at(1).data.is_protected());
  EXPECT_EQ(db4->attachments.at(2).data.bytes()[0], 'a');
}

TEST(KeePassXmlStage, ConversionRules) {
  // Only ProtectTitle is given, so the other four flags show the defaults that the conversion
  // fills in: true for the password, false for the user name, URL and notes.
  const std::string meta = std::string("<MemoryProtection><ProtectTitle>True</ProtectTitle></MemoryProtection>") +
                           "<CustomIcons><Icon><UUID>" + kIcon + "</UUID><Data>iVBO</Data></Icon></CustomIcons>";
  // The group carries both icon kinds, and its entry has two history versions: one with an ID of
  // its own and a known custom icon, one with an icon ID missing from CustomIcons. The nested
  // group reuses the ID of the entry, which is allowed because groups and entries are kept apart.
  const std::string group =
      std::string("<IconID>3</IconID><CustomIconUUID>") + kIcon + "</CustomIconUUID>" + "<Entry><UUID>" + kE1 +
      "</UUID><CustomIconUUID>" + kIcon + "</CustomIconUUID><Tags>work; home,,x</Tags>" +
      "<String><Key>Password</Key><Value>  </Value></String>" +
      "<AutoType><Enabled>True</Enabled><DataTransferObfuscation>2</DataTransferObfuscation></AutoType>" +
      "<History><Entry><UUID>" + kE2 + "</UUID><CustomIconUUID>" + kIcon + "</CustomIconUUID></Entry>" +
      "<Entry><UUID>" + kE1 + "</UUID><CustomIconUUID>" + kRoot + "</CustomIconUUID><IconID>5</IconID></Entry>" +
      "</History></Entry>" + "<Group><UUID>" + kE1 + "</UUID><Name>same id as the entry</Name></Group>";
  auto db = stage(bare_doc(meta, group), {});
  ASSERT_TRUE(db.ok()) << format_keepass_xml_error(db.error());
  const auto& mp = *db->meta.memory_protection;
  EXPECT_TRUE(*mp.protect_title && *mp.protect_password);
  EXPECT_FALSE(*mp.protect_username || *mp.protect_url || *mp.protect_notes);

  const auto& e = db->entries.at(EntryId{decode_uuid(kE1).value()});
  std::vector<std::string_view> tags;
  for (const auto& t : e.tags) tags.push_back(t.view());
  // Tags are split at both semicolons and commas and trimmed, so " home" loses its space. The
  // empty piece between the two commas is kept.
  EXPECT_EQ(tags, (std::vector<std::string_view>{"work", "home", "", "x"}));
  EXPECT_EQ(*read_entry_password(e), "  ");  // a password of spaces is kept
  // The entry has no <Times>, and its times stay unset; the conversion does not fill in the
  // current time.
  EXPECT_FALSE(e.times.creation || e.times.expires || e.times.usage_count);
  EXPECT_TRUE(e.quality_check);
  // The value 2 is read as false; the field is not simply true for a number other than 0.
  EXPECT_FALSE(e.auto_type->data_transfer_obfuscation);
  ASSERT_EQ(e.history->size(), 2U);
  // A history version keeps the ID written in it, even where that differs from the entry that
  // holds it.
  EXPECT_EQ(hex_encode((*e.history)[0].id.uuid), "02020202020202020202020202020202");
  // Its custom icon is not in the document, so the built-in icon 5 is used instead of failing.
  EXPECT_EQ((*e.history)[1].icon, KeePassIcon(KeePassBuiltinIcon{5}));

  const auto& root = db->groups.at(db->root);
  EXPECT_FALSE(root.is_expanded);
  EXPECT_FALSE(root.times.creation);
  const auto& icon = db->custom_icons.at(decode_uuid(kIcon).value());
  // The two users are the current entry and its first history version. The second version fell
  // back to a built-in icon and is not counted.
  EXPECT_EQ(icon.entry_users.size(), 2U);
  EXPECT_EQ(icon.entry_users.count(EntryVersion{e.id, std::nullopt}), 1U);
  // A history version is named by the ID of the entry that holds it and its index in the list, not
  // by the ID written in the version itself.
  EXPECT_EQ(icon.entry_users.count(EntryVersion{e.id, 0}), 1U);
  // The root group also has IconID 3, but the custom icon wins when it is known, so the group
  // counts as its user.
  EXPECT_EQ(icon.group_users.count(db->root), 1U);
}

// Failures of the conversion share the prefix "Error unprotecting entry: ", even when the cause is
// a group or a binary in Meta. Faults in the XML itself keep the parsing prefix.
TEST(KeePassXmlStage, ConversionFailures) {
  const auto text = [](const std::string& xml) {
    auto db = stage(xml, {});
    return db.ok() ? std::string("ok") : format_keepass_xml_error(db.error());
  };
  // The inner group repeats the ID of the root around it, so the root must already be registered
  // when its children are converted.
  EXPECT_EQ(text(bare_doc("", std::string("<Group><UUID>") + kRoot + "</UUID><Name/></Group>")),
            "Error unprotecting entry: a group with ID 00000000-0000-0000-0000-000000000000 already exists in the "
            "database");
  // The two entries lie in different groups. Entry IDs are unique across the whole database and
  // not only within one group.
  EXPECT_EQ(text(bare_doc("", std::string("<Entry><UUID>") + kE1 + "</UUID></Entry><Group><UUID>" + kE2 +
                                  "</UUID><Name/><Entry><UUID>" + kE1 + "</UUID></Entry></Group>")),
            "Error unprotecting entry: an entry with ID 01010101-0101-0101-0101-010101010101 already exists in the "
            "database");
  EXPECT_EQ(text(bare_doc("", std::string("<Entry><UUID>") + kE1 +
                                  "</UUID><String><Key>P</Key><Value Protected=\"True\">abc</Value></String></Entry>")),
            "Error unprotecting entry: Error base64 decoding protected value: Invalid padding");
  EXPECT_EQ(text(bare_doc("<Binaries><Binary ID=\"0\">a</Binary></Binaries>", "")),
            "Error unprotecting entry: Error base64 decoding protected value: Invalid input length: 1");
  // The content is valid base64 but not compressed data, so decoding succeeds and the unpacking
  // fails, passing on the message of the decompressor.
  EXPECT_EQ(text(bare_doc("<Binaries><Binary ID=\"0\" Compressed=\"True\">AAAA</Binary></Binaries>", "")),
            "Error unprotecting entry: incorrect header check");
  // The opening tags and the "x" take 13 + 6 + 11 + 1 = 31 columns. The name in the unexpected
  // </Meta> starts two further on, at 33.
  EXPECT_EQ(text(bare_doc("<Generator>x", "")), "Error parsing XML inside KDBX: mismatched tag at line 1, column 33");
}

// Every text the model keeps is wiped when the database is released: names,
// notes, tags, meta texts, custom data, auto-type, field and attachment names
// and values, short ones held inside the string included.
TEST(KeePassXmlStage, ReleasedDatabaseLeavesNoText) {
  // Each text occurs once and says where it is used, so a leftover names the field that was not
  // wiped. The positions matter, because the documents below pick the texts by index. The two tags
  // are short enough to be stored inside a typical string object, without a heap block.
  const std::vector<std::string> texts = {"generator-Tq81vXz",
                                          "database-name-Hw4pLs",
                                          "description-Ke93xQm",
                                          "default-user-Ry5uNc",
                                          "meta-item-key-Ff2W",
                                          "meta-item-value-Bq7z",
                                          "icon-name-Pz6cJd",
                                          "group-name-Mn3sVb",
                                          "group-notes-Lk8dGh",
                                          "gtag-Jv2",
                                          "group-seq-Ws4eRt",
                                          "group-item-key-Yu7i",
                                          "group-item-val-Op1a",
                                          "override-url-Sd5fGh",
                                          "etag-Qz7",
                                          "field-name-Xc9vBn",
                                          "field-value-Ml2kJh",
                                          "attach-name-Gf6dSa",
                                          "entry-seq-Zx1cVb",
                                          "window-Nb8mQw",
                                          "keys-Er3tYu",
                                          "entry-item-key-Io5p",
                                          "entry-item-val-As6d"};
  const auto t = [&](std::size_t i) -> const std::string& { return texts[i]; };
  // The key and value of a custom data item take the same shape in Meta, in a group and in an
  // entry, so the three places share this text.
  const auto item = [](const std::string& k, const std::string& v) {
    return "<CustomData><Item><Key>" + k + "</Key><Value>" + v + "</Value></Item></CustomData>";
  };
  const std::string meta = "<Generator>" + t(0) + "</Generator><DatabaseName>" + t(1) +
                           "</DatabaseName><DatabaseDescription>" + t(2) + "</DatabaseDescription><DefaultUserName>" +
                           t(3) + "</DefaultUserName>" + item(t(4), t(5)) + "<CustomIcons><Icon><UUID>" + kIcon +
                           "</UUID><Name>" + t(6) + "</Name><Data>iVBO</Data></Icon></CustomIcons>" +
                           "<Binaries><Binary ID=\"0\">YQ==</Binary></Binaries>";
  const std::string entry = std::string("<Entry><UUID>") + kE1 + "</UUID><OverrideURL>" + t(13) +
                            "</OverrideURL><Tags>" + t(14) + "</Tags><String><Key>" + t(15) + "</Key><Value>" + t(16) +
                            "</Value></String><Binary><Key>" + t(17) +
                            "</Key><Value Ref=\"0\"/></Binary><AutoType><Enabled>True</Enabled><DefaultSequence>" +
                            t(18) + "</DefaultSequence><Association><Window>" + t(19) + "</Window><KeystrokeSequence>" +
                            t(20) + "</KeystrokeSequence></Association></AutoType>" + item(t(21), t(22)) + "</Entry>";
  const std::string group = "<Group><UUID>" + std::string(kE2) + "</UUID><Name>" + t(7) + "</Name><Notes>" + t(8) +
                            "</Notes><Tags>" + t(9) + "</Tags><DefaultAutoTypeSequence>" + t(10) +
                            "</DefaultAutoTypeSequence>" + item(t(11), t(12)) + entry + "</Group>";
  const std::string xml = bare_doc(meta, group);
  // The database is created and destroyed inside the lambda, so its release falls within the
  // recorded span. The document and the list of texts are made outside and outlive it; otherwise
  // their own blocks would be searched too.
  const auto released = tolvane::testing::released_during([&] {
    auto db = stage(xml, {});
    ASSERT_TRUE(db.ok()) << format_keepass_xml_error(db.error());
    const auto& g = db->groups.at(GroupId{decode_uuid(kE2).value()});
    // Two samples showing that the texts did reach the model; a field dropped on the way would
    // otherwise look like one wiped properly.
    EXPECT_EQ(g.name.view(), t(7));
    EXPECT_EQ(db->entries.at(EntryId{decode_uuid(kE1).value()}).auto_type->associations.at(0).window.view(), t(19));
  });
  // Guards against an empty success: if no blocks had been recorded, or some lost to an overflow,
  // the search below would find nothing and prove nothing.
  EXPECT_GT(released.blocks(), 10U);
  EXPECT_FALSE(released.overflowed());
  for (const auto& text : texts) EXPECT_FALSE(released.holds(text)) << text;
}

TEST(KeePassXmlStage, WorkerIsNamedAndRunsOneAtATime) {
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::atomic<bool> named{true};
  testing::set_xml_worker_hook([&] {
    // Raises the peak to the current count. If another thread changes the peak in between,
    // compare_exchange_weak loads the new value into seen and the loop tests again, so a higher
    // peak is not overwritten by a lower one.
    const int now = ++running;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    // The name has 15 characters, the most that Linux keeps for a thread. It is read inside the
    // hook because the hook runs on the worker.
    if (os::current_thread_name() != "tolvane-kdbx-xm") named = false;
    // Holds the worker long enough for the other callers to arrive. Without the pause the runs
    // could miss each other by chance, and the peak would be 1 even with nothing to keep them
    // apart.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    --running;
  });
  const std::string xml = bare_doc("", "");
  std::vector<std::thread> callers;
  std::atomic<int> opened{0};
  for (int i = 0; i < 4; ++i) {
    // Each caller goes through stage and so has its own cipher; the document is shared but only
    // read.
    callers.emplace_back([&] {
      if (stage(xml, {}).ok()) ++opened;
    });
  }
  // All callers must have finished before the hook is removed, since it refers to the counters of
  // this test.
  for (auto& t : callers) t.join();
  testing::set_xml_worker_hook({});
  // All four calls succeed, so a caller that finds the worker busy waits its turn and is not
  // turned away.
  EXPECT_EQ(opened.load(), 4);
  EXPECT_EQ(most.load(), 1);
  EXPECT_TRUE(named.load());
}

TEST(KeePassXmlStage, AFaultIsThisCallsFailureOnly) {
  // Throws on the worker thread, where an exception that escaped would end the whole program. The
  // stage has to catch it and turn it into an error value.
  testing::set_xml_worker_hook([] { throw std::bad_alloc(); });
  auto failed = stage(bare_doc("", ""), {});
  // Removed before the first ASSERT, which would otherwise leave the test early with the throwing
  // hook still in place for later tests.
  testing::set_xml_worker_hook({});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(format_keepass_xml_error(failed.error()), "KeePass XML parser is unavailable");
  // The same document now opens, so the fault neither stopped the stage for good nor kept the turn
  // of the failed worker.
  EXPECT_TRUE(stage(bare_doc("", ""), {}).ok());
}

}  // namespace
}  // namespace tolvane::keepass
