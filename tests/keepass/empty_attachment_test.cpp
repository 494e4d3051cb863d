// A 0-byte attachment as each writer stores it in a KDBX 3 file's Meta
// binaries: a Binary element without text, flagged Compressed="True" by
// keepassxc-cli and "False" by pykeepass and File::KeePass. Each opens as an
// entry holding an empty attachment; one without an ID stays refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "crypto/outside_tool.hpp"
#include "keepass/kdb/file_keepass.hpp"
#include "keepass/kdbx/kdbx.hpp"
#include "keepass/xml/document.hpp"
#include "tests/keepass/reader_context.hpp"

namespace tolvane::keepass {
namespace {

// Wraps s in single quotes for the shell. A quote inside s closes the string, adds an escaped
// quote and opens it again, so it's becomes 'it'\''s'. The result can itself be quoted again, as
// the keepassxc-cli test does with its whole script.
std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The sizes of every attachment of every current entry named `title`.
std::vector<std::size_t> attachment_sizes(const KeePassDatabase& db, std::string_view title) {
  std::vector<std::size_t> sizes;
  for (const auto& [id, entry] : db.entries) {
    if (read_entry_title(entry) != title) continue;
    for (const auto& [name, attachment] : entry.attachments) {
      // Sizes are collected in the order the containers are walked, so callers sort them before
      // comparing.
      sizes.push_back(resolve_attachment_ref(AttachmentRef{&db, attachment}).data.bytes().size());
    }
  }
  return sizes;
}

// The size of the attachment `name` of the current entry named `title`.
std::size_t attachment_size(const KeePassDatabase& db, std::string_view title, std::string_view name) {
  for (const auto& [id, entry] : db.entries) {
    if (read_entry_title(entry) != title) continue;
    for (const auto& [n, attachment] : entry.attachments) {
      if (n.view() == name) return resolve_attachment_ref(AttachmentRef{&db, attachment}).data.bytes().size();
    }
  }
  // Not found gives SIZE_MAX rather than 0, because 0 is the very size these tests expect of an
  // attachment that is there.
  return SIZE_MAX;
}

TEST(KeePassEmptyAttachment, KeePassXcCliFile) {
  ASSERT_TRUE(tolvane::test::tool_available("/usr/bin/keepassxc-cli")) << "keepassxc-cli not installed";
  const test::ScratchDir dir;
  const std::string env =
      "cd " + quoted(dir.path().string()) + " && HOME=" + quoted(dir.path().string()) + " QT_QPA_PLATFORM=offscreen ";
  // The steps are joined by && so that a failing one ends the script. db-create reads the new
  // password twice, hence the two lines piped to it. printf writes 'five.' without a newline,
  // which makes the file exactly 5 bytes. Only the last command's XML is wanted as output.
  const std::string script =
      env + ": > empty && printf 'pw\\npw\\n' | keepassxc-cli db-create -q -p -t 100 db.kdbx && " +
      "echo pw | keepassxc-cli add -q -u user db.kdbx E && " +
      "echo pw | keepassxc-cli attachment-import -q db.kdbx E empty.bin empty && " + "printf 'five.' > five && " +
      "echo pw | keepassxc-cli attachment-import -q db.kdbx E five.txt five && " +
      "echo pw | keepassxc-cli export -q -f xml db.kdbx";
  // The script already holds quoted paths and passwords, so it is quoted once more to reach bash
  // -c as a single argument.
  const auto xml = tolvane::test::run_tool("bash -c " + quoted(script) + " 2>/dev/null");
  ASSERT_TRUE(xml);
  // The writer's own form: no text, flagged compressed; the binaries listed
  // in its hash order, which need not be the order of their IDs.
  EXPECT_NE(xml->find("<Binary ID=\"0\" Compressed=\"True\"/>"), std::string::npos) << *xml;
  const std::vector<std::uint8_t> file = test::read_file(dir.path() / "db.kdbx");
  // Bytes 10 and 11 hold the major version, low byte first, after two 4-byte signatures and the
  // 2-byte minor version. A KDBX 4 file keeps its binaries outside the XML and would not exercise
  // the Meta form.
  ASSERT_EQ(file.at(10), 3);  // KDBX 3
  auto db = open_keepass_database(file, keepass_key_with_password(KeePassKey{}, "pw"), test::reader_context());
  ASSERT_TRUE(db) << format_keepass_open_error(db.error());
  EXPECT_EQ(attachment_size(*db, "E", "empty.bin"), 0U);
  // The second attachment shows that references are followed by ID: pairing binaries by their
  // place in the list could swap the sizes 0 and 5.
  EXPECT_EQ(attachment_size(*db, "E", "five.txt"), 5U);
}

TEST(KeePassEmptyAttachment, FileKeePassFile) {
  ASSERT_TRUE(test::file_keepass_available()) << "File::KeePass not installed";
  const test::ScratchDir dir;
  test::FkGroup group{"General", {}, {test::FkEntry{"E", "u", "p", "", "", {{"empty.bin", ""}, {"one.bin", "x"}}}}};
  // The helper returns File::KeePass's reading of the first output, so db.kdb leads the list; only
  // db.kdbx is opened below.
  ASSERT_TRUE(test::write_with_file_keepass(dir.path(), {group}, "pw", std::nullopt, {"db.kdb", "db.kdbx"}));
  const std::vector<std::uint8_t> file = test::read_file(dir.path() / "db.kdbx");
  auto db = open_keepass_database(file, keepass_key_with_password(KeePassKey{}, "pw"), test::reader_context());
  ASSERT_TRUE(db) << format_keepass_open_error(db.error());
  auto sizes = attachment_sizes(*db, "E");
  std::sort(sizes.begin(), sizes.end());
  // Both sizes must appear: a reader that dropped the empty attachment would give {1}.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{0, 1}));
}

TEST(KeePassEmptyAttachment, PykeepassFile) {
  const test::ScratchDir dir;
  const auto out = dir.path() / "db.kdbx";
  // The source folder macro is a string literal joined to its neighbours at compile time. The JSON
  // stands in single quotes so that the shell leaves its double quotes alone.
  ASSERT_TRUE(tolvane::test::run_tool("/usr/bin/python3 " TOLVANE_SOURCE_DIR "/tests/import/keepass_oracle.py make " +
                                      quoted(out.string()) + " '{\"version\":3}'"));
  const std::vector<std::uint8_t> file = test::read_file(out);
  ASSERT_EQ(file.at(10), 3);
  auto db = open_keepass_database(file, keepass_key_with_password(KeePassKey{}, "pw"), test::reader_context());
  ASSERT_TRUE(db) << format_keepass_open_error(db.error());
  auto sizes = attachment_sizes(*db, "Kept attachment");
  std::sort(sizes.begin(), sizes.end());
  // The 25 is the length of the entry's other attachment, whose data comes from the Python script,
  // so the two must change together.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{0, 25}));
}

TEST(KeePassEmptyAttachment, MetaBinaryWithoutTextWhateverItsFlags) {
  const std::string flags[] = {"", " Compressed=\"True\"", " Protected=\"True\"",
                               " Compressed=\"True\" Protected=\"True\"", " Compressed=\"False\""};
  for (const std::string& f : flags) {
    // Each of the five flag sets is tried as a self-closing element and with two blanks as its
    // content, ten documents in all.
    for (const std::string& element : {"<Binary ID=\"0\"" + f + "/>", "<Binary ID=\"0\"" + f + ">  </Binary>"}) {
      const std::string xml = "<KeePassFile><Meta><Binaries>" + element +
                              "</Binaries></Meta><Root><Group><UUID>AAAAAAAAAAAAAAAAAAAAAA==</UUID><Name>R</Name>"
                              "</Group></Root></KeePassFile>";
      // The span only views xml, which lives until the end of the loop body. This test stops at
      // the XML parser, so no binary is resolved to an attachment here.
      auto document = parse_keepass_document(std::span(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size()));
      ASSERT_TRUE(document) << element << ": " << document.error();
      // Must be an ASSERT, since the next line indexes the first element.
      ASSERT_EQ(document->meta.binaries->size(), 1U);
      EXPECT_TRUE((*document->meta.binaries)[0].text.empty());
    }
  }
}

}  // namespace
}  // namespace tolvane::keepass
