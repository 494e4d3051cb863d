/*
 * Checks how a vault document is read from text, from a parsed object and from a parsed array, and
 * how it is written back as compact JSON. Four members are required, while items, folders and
 * settings have defaults, so short inputs show which values the readers fill in. The text reader
 * skips unknown members but still checks their syntax, and large nested inputs test that path.
 * Writing goes through a SecureString, and a second read and write of the result must give the
 * same text.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/document/vault_plaintext.hpp"
#include "document_test_fixture.hpp"

namespace tolvane::core {
namespace {

using testing::json;

// A depth of 2 gives [[]]; the text is twice as long as the depth.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Copies the output into an ordinary string so that it outlives the local SecureString and can be
// compared.
std::string written(const TolvaneVaultPlaintext& d) {
  SecureString out;
  write_vault_plaintext_json(d, out);
  return std::string(out.view());
}

// All seven members are written, even the three that the input left out.
const char* const kSmallest =
    R"({"version":1,"id":"","createdAt":"","updatedAt":"","items":[],"folders":[],"settings":{}})";

TEST(VaultPlaintext, TextReaderTable) {
  const std::string head = R"("version":1,"id":"d","createdAt":"c","updatedAt":"u")";
  struct Row {
    std::string text;
    bool read;
  };
  // The array form takes four to seven elements, and version must be an integer from 0 to 255, so
  // 256, -0 and 1.0 all fail. A repeated known member is refused, but Version counts as unknown
  // and its value is ignored. Null is allowed for settings only. Nested settings pass at 126
  // levels and fail at 127, whereas a skipped member has no such limit at a million levels; one
  // surplus closing bracket there still fails the document.
  const Row rows[] = {
      {R"({"version":1,"id":"","createdAt":"","updatedAt":""})", true},
      {"{}", false},
      {R"({"version":1,"id":"","createdAt":""})", false},
      {"[1,\"\",\"\",\"\"]", true},
      {"[1,\"\",\"\"]", false},
      {"[1,\"\",\"\",\"\",[],[],{},null]", false},
      {"[1,\"\",\"\",\"\",null]", false},
      {"[1,\"\",\"\",\"\",[],[],null]", true},
      {"{" + head + R"(,"version":1})", false},
      {"{" + head + R"(,"Version":"x","notes":[1]})", true},
      {R"({"Version":1,"id":"","createdAt":"","updatedAt":""})", false},
      {R"({"version":0,"id":"","createdAt":"","updatedAt":""})", true},
      {R"({"version":255,"id":"","createdAt":"","updatedAt":""})", true},
      {R"({"version":256,"id":"","createdAt":"","updatedAt":""})", false},
      {R"({"version":-1,"id":"","createdAt":"","updatedAt":""})", false},
      {R"({"version":-0,"id":"","createdAt":"","updatedAt":""})", false},
      {R"({"version":1.0,"id":"","createdAt":"","updatedAt":""})", false},
      {R"({"version":1e0,"id":"","createdAt":"","updatedAt":""})", false},
      {R"({"version":"1","id":"","createdAt":"","updatedAt":""})", false},
      {R"({"version":1,"id":null,"createdAt":"","updatedAt":""})", false},
      {"{" + head + R"(,"items":null})", false},
      {"{" + head + R"(,"folders":null})", false},
      {"{" + head + R"(,"items":[1,2,3],"folders":["x"]})", true},
      {"{" + head + R"(,"settings":null})", true},
      {"{" + head + R"(,"other":)" + nested_arrays(300) + "}", true},
      // Skipped without recursion: a million levels would overflow a
      // recursive reader's stack.
      {"{" + head + R"(,"other":)" + nested_arrays(1'000'000) + "}", true},
      {"{" + head + R"(,"other":)" + nested_arrays(1'000'000) + "]}", false},
      {"{" + head + R"(,"settings":)" + nested_arrays(126) + "}", true},
      {"{" + head + R"(,"settings":)" + nested_arrays(127) + "}", false},
      {"  {" + head + "}\r\n", true},
      {"\xEF\xBB\xBF{" + head + "}", false},
      {"{" + head + "} x", false},
      {"{" + head + "}{" + head + "}", false},
      {"", false},
      {"\"document\"", false},
  };
  for (const Row& row : rows) {
    // The deepest rows hold over two million characters, so a failure message shows just the first
    // 100.
    EXPECT_EQ(parse_vault_plaintext(row.text).ok(), row.read) << row.text.substr(0, 100);
  }
}

TEST(VaultPlaintext, DefaultsAndRepeatedInnerNames) {
  auto d = parse_vault_plaintext(R"({"version":1,"id":"","createdAt":"","updatedAt":"","items":[{"a":1,"a":2}]})");
  ASSERT_TRUE(d.ok());
  ASSERT_EQ(d->items.size(), 1u);
  // Inside an item the last of two equal names wins, giving 2, unlike a repeated member of the
  // document itself, which is refused.
  EXPECT_EQ(*d->items[0].find("a")->as_unsigned(), 2u);
  EXPECT_TRUE(d->folders.empty());
  // Absent settings become an empty object, while an explicit null is kept as null, as the value
  // reader test below shows.
  ASSERT_TRUE(d->settings.is_object());
  EXPECT_TRUE(d->settings.as_object()->empty());
}

TEST(VaultPlaintext, WritesCompactInDeclarationOrder) {
  auto smallest = parse_vault_plaintext(R"({"updatedAt":"","createdAt":"","id":"","version":1})");
  ASSERT_TRUE(smallest.ok());
  EXPECT_EQ(written(*smallest), kSmallest);

  // The id decodes to q, a quote, a backslash, U+0001 and a slash. On output the first three
  // special characters are escaped again and the slash is left plain. Document members keep their
  // declaration order, but names inside items and settings come out sorted, so z, y becomes y, z.
  auto d = parse_vault_plaintext(
      "{ \"settings\": {\"b\": 1, \"a\": [true, null]}, \"version\": 1, \"id\": \"q\\\"\\\\\\u0001/\", "
      "\"createdAt\": \"c\", \"updatedAt\": \"u\", \"items\": [{\"z\": 1.5, \"y\": -2}] }");
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(written(*d),
            R"({"version":1,"id":"q\"\\\u0001/","createdAt":"c","updatedAt":"u","items":[{"y":-2,"z":1.5}],)"
            R"("folders":[],"settings":{"a":[true,null],"b":1}})");
  // What was written reads back to the same document.
  auto again = parse_vault_plaintext(written(*d));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(written(*again), written(*d));
}

TEST(VaultPlaintext, ValueReaders) {
  // The parsed temporary lives until the end of this statement, long enough for the reader to take
  // over its object. The checks that follow use the result alone.
  auto object = read_vault_plaintext_object(std::move(
      *json(R"({"version":1,"id":"d","createdAt":"c","updatedAt":"u","x":[1],"settings":null})").as_object()));
  ASSERT_TRUE(object.ok());
  EXPECT_TRUE(object->settings.is_null());
  EXPECT_EQ(object->id.view(), "d");

  struct Row {
    const char* array;
    bool read;
  };
  // The same length, version and null rules hold here as for text, so a document cannot pass by
  // one route and fail by the other in these cases.
  const Row rows[] = {
      {R"([1,"","",""])", true},       {R"([1,"",""])", false},      {R"([1,"","","",[],[],{},{}])", false},
      {R"([1,"","","",null])", false}, {R"([256,"","",""])", false}, {R"([1,"","","",[],[],null])", true},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(read_vault_plaintext_array(std::move(*json(row.array).as_array())).ok(), row.read) << row.array;
  }
  EXPECT_FALSE(
      read_vault_plaintext_object(std::move(*json(R"({"id":"d","createdAt":"c","updatedAt":"u"})").as_object())).ok());
}

TEST(VaultPlaintext, MemberMatcher) {
  EXPECT_EQ(match_vault_plaintext_field("version"), 0u);
  EXPECT_EQ(match_vault_plaintext_field("settings"), 6u);
  // An unknown name gives a marker value instead of an error, which lets a reader skip the member.
  // Matching is exact in case and spacing.
  for (const char* other : {"", "Version", " id", "notes"})
    EXPECT_EQ(match_vault_plaintext_field(other), kOtherPlaintextMember);
}

}  // namespace
}  // namespace tolvane::core
