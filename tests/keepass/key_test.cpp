/*
 * Checks how a password and a key file become the components of a KeePass key, and how those are
 * hashed into the composite key. Key file contents are tried as XML first and then by length, with
 * SHA-256 of the whole file as the last resort; tables of small files pin down which rule applies.
 * Further tests add credentials to a KeePassKey, compose it and compare the parts in hex, with the
 * password ahead of the key file. The last ones cover a reader that fails midway and the state of
 * a key after wiping or moving.
 */
#include "keepass/format/key.hpp"

#include <gtest/gtest.h>

#include "crypto/test_hex.hpp"
#include "support/codec.hpp"
#include "support/crypto/hash.hpp"

namespace tolvane::keepass {
namespace {

using Bytes = std::vector<std::uint8_t>;
using tolvane::test::tohex;

std::string sha256_hex(std::string_view s) { return tohex(crypto::sha256(as_bytes(s))); }
std::string hex_of(std::string_view s) { return tohex(as_bytes(s)); }

std::string component(std::string_view file) { return tohex(keepass_key_file_component(as_bytes(file))); }

// An empty version leaves out the whole Meta element instead of writing an empty Version. The data
// goes in unescaped, so cases can place references, comments or CDATA inside it.
std::string xml_key(std::string_view version, std::string_view data) {
  std::string meta = version.empty() ? "" : "<Meta><Version>" + std::string(version) + "</Version></Meta>";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KeyFile>" + meta + "<Key><Data>" + std::string(data) +
         "</Data></Key></KeyFile>";
}

// A file of 32 bytes is the component itself, 64 hex digits decode to 32 bytes, and anything else
// here is hashed whole.
TEST(KeyFileComponent, LengthRules) {
  std::string raw32;
  // Gives 1, 38, 75 and so on, wrapping past 255: i = 7 makes 260, stored as 4. The mix holds
  // bytes that are neither text nor hex digits.
  for (int i = 0; i < 32; ++i) raw32.push_back(static_cast<char>(i * 37 + 1));
  ASSERT_EQ(raw32.size(), 32u);
  const std::string hex64 = "00112233445566778899AaBbCcDdEeFf00112233445566778899aabbccddeeff";
  std::string hex64_bad = hex64;
  // One bad digit is enough to have all 64 characters hashed as they stand, with no partial
  // decoding.
  hex64_bad[10] = 'g';
  struct Case {
    const char* name;
    std::string file;
    std::string component;
  } cases[] = {
      {"empty file", "", sha256_hex("")},
      {"32 raw bytes", raw32, hex_of(raw32)},
      {"64 hex digits, mixed case", hex64, "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"},
      {"64 bytes, one not hex", hex64_bad, sha256_hex(hex64_bad)},
      {"63 hex digits", hex64.substr(1), sha256_hex(hex64.substr(1))},
      {"other length", "just some text", sha256_hex("just some text")},
  };
  for (const auto& c : cases) EXPECT_EQ(component(c.file), c.component) << c.name;
}

// QUJD is base64 for ABC and RUZH for EFG, so the expected value tells which run of text was used.
// Where a reference or comment splits the data, the last run replaces the one before it; a
// reference with no text after it leaves the earlier run in place. Data that does not decode is
// used as raw text, white space included, instead of falling back to the hash of the file.
TEST(KeyFileComponent, XmlRules) {
  std::string sixty_four = "<KeyFile><Key><Data>QUJD</Data></Key></KeyFile>";
  // The XML is 47 characters, and 17 spaces bring it to 64, the length that hex digits would have.
  // The result ABC shows that XML is tried before the length rules.
  sixty_four.resize(64, ' ');
  // Eight bytes, 00 to 77, once the white space is dropped, even where it falls between groups of
  // different sizes.
  const std::string split_hex = " \t\n 0011 2233\r\n\t4455 66 77\n  ";
  const std::string bad_hex = " 0011 22x3 ";
  // Long enough for expat to grow its buffers several times.
  const std::string long_bytes(300'000, '\x5A');
  // 300,000 bytes become 400,000 base64 characters, so the text reaches the parser's handler in
  // many pieces that must be joined as one run.
  const std::string long_base64 = base64_encode(as_bytes(long_bytes));
  struct Case {
    const char* name;
    std::string file;
    std::string component;  // hex
  } cases[] = {
      {"version 1.0 base64", xml_key("1.0", "QUJD"), hex_of("ABC")},
      {"long base64 data", xml_key("1.0", long_base64), hex_of(long_bytes)},
      {"no version: base64", xml_key("", "QUJD"), hex_of("ABC")},
      {"64-byte XML follows the XML rules", sixty_four, hex_of("ABC")},
      {"1.0 base64 with white space: raw text", xml_key("1.0", "\n  QUJD\n"), hex_of("\n  QUJD\n")},
      {"1.0 non-canonical base64: raw text", xml_key("1.0", "QUJE="), hex_of("QUJE=")},
      {"2.0 hex split by white space", xml_key("2.0", split_hex), "00112233445566 77"},
      {"2.0 one letter not hex: raw untrimmed", xml_key("2.0", bad_hex), hex_of(bad_hex)},
      {"version with leading space is not 2.0", xml_key(" 2.0", "0123456789abcdef"), "d35db7e39ebbf3d69b71d79f"},
      {"2.00 is not 2.0", xml_key("2.00", "QUJD"), hex_of("ABC")},
      {"reference splits the run: last run counts", xml_key("1.0", "QUJD&amp;RUZH"), hex_of("EFG")},
      {"character reference splits the run", xml_key("1.0", "QUJD&#65;RUZH"), hex_of("EFG")},
      {"comment splits the run", xml_key("1.0", "QUJD<!-- c -->RUZH"), hex_of("EFG")},
      {"CDATA is not text", xml_key("1.0", "RUZH<![CDATA[QUJD]]>"), hex_of("EFG")},
      {"run after reference only", xml_key("1.0", "RUZH&amp;"), hex_of("EFG")},
      {"line ends kept as written", xml_key("1.0", "QUJD\r\n"), hex_of("QUJD\r\n")},
      {"attributes are not read", "<KeyFile><Key><Data Hash=\"00\">QUJD</Data></Key></KeyFile>", hex_of("ABC")},
      {"document type without entities is ignored",
       "<?xml version=\"1.0\"?><!DOCTYPE KeyFile><KeyFile><Key><Data>QUJD</Data></Key></KeyFile>", hex_of("ABC")},
      {"text after the root is not read", xml_key("1.0", "QUJD") + "<junk", hex_of("ABC")},
      {"undeclared entity is a reference like any other", xml_key("1.0", "QUJD&undefined;RUZH"), hex_of("EFG")},
      {"declared entities are never expanded",
       "<!DOCTYPE KeyFile [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
       "<KeyFile><Key><Data>QUJD&b;</Data></Key></KeyFile>",
       hex_of("ABC")},
      {"external entities are never read",
       "<!DOCTYPE KeyFile [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><KeyFile><Key><Data>&x;RUZH</Data></Key>"
       "</KeyFile>",
       hex_of("EFG")},
      // Ill-formed UTF-8 only matters in text.
      {"ill-formed UTF-8 in comments", "<!--\xFF--><KeyFile><!-- \xC3\x28 --><Key><Data>QUJD</Data></Key></KeyFile>",
       hex_of("ABC")},
      {"ill-formed UTF-8 in an attribute value", "<KeyFile><Key><Data Hash=\"\xFE\xFF\">QUJD</Data></Key></KeyFile>",
       hex_of("ABC")},
      {"ill-formed UTF-8 in a processing instruction and a CDATA section",
       "<KeyFile><?pi \xF8?><Key><Data>QUJD<![CDATA[\xED\xA0\x80]]></Data></Key></KeyFile>", hex_of("ABC")},
      {"ill-formed UTF-8 in the name of an element off the path",
       "<KeyFile><Meta\xFF><Version>2.0</Version></Meta\xFF><Key><Data>QUJD</Data></Key></KeyFile>", hex_of("ABC")},
      {"ill-formed UTF-8 in an attribute name", "<KeyFile><Key><Data \xE2\x82=\"1\">QUJD</Data></Key></KeyFile>",
       hex_of("ABC")},
  };
  for (const auto& c : cases) {
    std::string expected = c.component;
    // Lets a table entry be written with spaces between hex digits. A space in the data itself
    // appears as 20 and is not affected.
    expected.erase(std::remove(expected.begin(), expected.end(), ' '), expected.end());
    EXPECT_EQ(component(c.file), expected) << c.name;
  }
}

// No file here is 32 bytes long or made of 64 hex digits, so the fallback is SHA-256 of the whole
// file. The one with an Other element is exactly 64 bytes but still not hex.
TEST(KeyFileComponent, FilesThatAreNotXmlKeyFilesFallBackToTheLengthRules) {
  std::string attribute_bomb = "<!DOCTYPE KeyFile [<!ENTITY e0 \"aaaaaaaaaa\">";
  // Each level names the one before it ten times: e0 is 10 characters, e1 is 100, and e6 would be
  // 10,000,000 from a few hundred bytes of declarations.
  for (int level = 1; level <= 6; ++level) {
    attribute_bomb += "<!ENTITY e" + std::to_string(level) + " \"";
    for (int i = 0; i < 10; ++i) attribute_bomb += "&e" + std::to_string(level - 1) + ";";
    attribute_bomb += "\">";
  }
  // The reference sits in an attribute value, which the parser expands while reading the start
  // tag. References in element text, as in the test above, can be passed over without expansion.
  attribute_bomb += "]><KeyFile><Key><Data Hash=\"&e6;\">QUJD</Data></Key></KeyFile>";
  const std::string files[] = {
      "<KeyFile><Key><Data/></Key></KeyFile>",                                      // self-closing Data
      "<KeyFile><Key><Data>QUJD</Data></Kex></KeyFile>",                            // mismatched end tag
      "<Root><KeyFile><Key><Data>QUJD</Data></Key></KeyFile></Root>",               // one level deeper
      "<keyfile><key><data>QUJD</data></key></keyfile>",                            // other letter case
      "<x:KeyFile xmlns:x=\"u\"><x:Key><x:Data>QUJD</x:Data></x:Key></x:KeyFile>",  // prefixed names
      "<KeyFile><Key><Data>QUJD</Data></Key>",                                      // unclosed root
      "<KeyFile><Key><Data>\xC3\x28</Data></Key></KeyFile>",                        // invalid UTF-8
      // Ill-formed UTF-8 in text outside Data, in a name on the path, in an end
      // tag that differs from its start tag only there.
      "<KeyFile><Meta><Version>\xFF</Version></Meta><Key><Data>QUJD</Data></Key></KeyFile>",
      "<KeyFile><Other>\xC0\xAF</Other><Key><Data>QUJD</Data></Key></KeyFile>",
      "<KeyFile><Key\xFF><Data>QUJD</Data></Key\xFF></KeyFile>",
      "<KeyFile><X\xFE></X\xFF><Key><Data>QUJD</Data></Key></KeyFile>",
      "<KeyFile><X\xFF></X_><Key><Data>QUJD</Data></Key></KeyFile>",
      // Only references remain in Data, so there is no data text.
      "<!DOCTYPE KeyFile [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><KeyFile><Key><Data>&x;</Data></Key></KeyFile>",
      // The XML reader would expand the 10 MB entity inside the attribute value;
      // it stops with an error instead.
      attribute_bomb,
  };
  for (const auto& f : files) EXPECT_EQ(component(f), sha256_hex(f)) << f;
}

TEST(ComposeKey, ComponentsInOrder) {
  auto none = compose_keepass_key(KeePassKey{});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(format_keepass_key_error(none.error()), "The key contains no components");

  // An empty password still counts as a component, the hash of no bytes, while an absent one adds
  // nothing. The two must stay distinct, or a database with an empty password could not be opened.
  KeePassKey empty_password = keepass_key_with_password(KeePassKey{}, "");
  auto one = compose_keepass_key(empty_password);
  ASSERT_TRUE(one.ok());
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ(tohex((*one)[0]), sha256_hex(""));

  const std::string file = "file bytes";
  KeePassBytesReader reader(as_bytes(file));
  auto both = keepass_key_with_keyfile(keepass_key_with_password(KeePassKey{}, "pa\xC3\xA9ss"), reader);
  ASSERT_TRUE(both.ok());
  auto parts = compose_keepass_key(*both);
  ASSERT_TRUE(parts.ok());
  ASSERT_EQ(parts->size(), 2u);
  // The password comes first whatever the credentials are, and the composite hash depends on that
  // order.
  EXPECT_EQ(tohex((*parts)[0]), sha256_hex("pa\xC3\xA9ss"));
  EXPECT_EQ(tohex((*parts)[1]), sha256_hex(file));
  // The composite key hashes the components concatenated.
  EXPECT_EQ(tohex(keepass_composite_key(*parts)),
            tohex(crypto::sha256({crypto::ByteSpan((*parts)[0]), crypto::ByteSpan((*parts)[1])})));
}

// Setting a credential again overwrites it; the old password or file must not remain as an extra
// component.
TEST(ComposeKey, LaterCredentialsReplaceEarlierOnes) {
  KeePassKey key = keepass_key_with_password(keepass_key_with_password(KeePassKey{}, "first"), "second");
  const std::string f1 = "one", f2 = "two";
  KeePassBytesReader r1(as_bytes(f1)), r2(as_bytes(f2));
  auto k = keepass_key_with_keyfile(std::move(key), r1);
  k = keepass_key_with_keyfile(std::move(*k), r2);
  ASSERT_TRUE(k.ok());
  auto parts = compose_keepass_key(*k);
  ASSERT_TRUE(parts.ok());
  EXPECT_EQ(tohex((*parts)[0]), sha256_hex("second"));
  EXPECT_EQ(tohex((*parts)[1]), sha256_hex("two"));
}

// Delivers one byte and then an error, so the failure arrives after some data has already been
// read.
class FailingReader final : public KeePassKeyFileReader {
 public:
  Result<std::size_t, KeePassIoError> read(std::span<std::uint8_t> out) override {
    // The post-increment makes only the first call succeed. It writes out[0], so the buffer passed
    // in needs room for at least one byte.
    if (calls_++ == 0) {
      out[0] = 'x';
      return std::size_t{1};
    }
    return fail(KeePassIoError{KeePassIoError::Kind::Other, "disk on fire"});
  }

 private:
  int calls_ = 0;
};

TEST(ComposeKey, ReadFailureReturnsTheReadersErrorUnchanged) {
  FailingReader reader;
  auto k = keepass_key_with_keyfile(keepass_key_with_password(KeePassKey{}, "pw"), reader);
  ASSERT_FALSE(k.ok());
  // The single byte already read must not be taken for a short but complete key file.
  EXPECT_EQ(k.error().message, "disk on fire");
}

TEST(WipeKey, LeavesBothFieldsAbsentAndIsRepeatable) {
  const std::string file(5000, 'k');  // a heap buffer
  KeePassBytesReader reader(as_bytes(file));
  // A password of 100 characters is too long for the string's inline buffer, so it lives on the
  // heap as the file does.
  auto k = keepass_key_with_keyfile(keepass_key_with_password(KeePassKey{}, std::string(100, 'p')), reader);
  ASSERT_TRUE(k.ok());
  wipe_keepass_key(*k);
  EXPECT_FALSE(k->password.has_value());
  EXPECT_FALSE(k->key_file.has_value());
  wipe_keepass_key(*k);  // nothing left to do
  // A wiped key composes like a new one: no components, hence an error.
  EXPECT_FALSE(compose_keepass_key(*k).ok());

  // A moved-from key holds nothing, not an empty password.
  KeePassKey a = keepass_key_with_password(KeePassKey{}, "x");
  // Moving a std::optional leaves the source engaged with a moved-from value. KeePassKey's move
  // therefore has to reset the source's fields itself, or a would seem to hold an empty password.
  KeePassKey b = std::move(a);
  EXPECT_FALSE(a.password.has_value());  // NOLINT(bugprone-use-after-move)
  release_keepass_key(std::move(b));
  EXPECT_FALSE(b.password.has_value());  // NOLINT(bugprone-use-after-move)
}

}  // namespace
}  // namespace tolvane::keepass
