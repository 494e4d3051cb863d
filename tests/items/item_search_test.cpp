// The search text of an item and the query test.
#include "items/item_search.hpp"

#include <gtest/gtest.h>

#include "item_fixture.hpp"
#include "support/text.hpp"

namespace tolvane::items {
namespace {

using namespace testing;

// Checks ItemSearch from two sides through small helpers: one returns the search text built for an
// item, the other tells whether a query is found in it. The text is a lower-cased list of parts
// joined by line feeds, and a query matches as a plain substring of it. The tests fix the order of
// the parts, what is left out, and how case mapping behaves where parts meet.
std::string search_text_of(std::string_view item) {
  ItemSearch search(SecureString(std::string_view("\x01")));  // a query that never matches
  // The constructor gets no item, so the text exists after matches has run on one; search_text()
  // must be read second.
  EXPECT_FALSE(search.matches(json(item)));
  return std::string(search.search_text());
}

TEST(ItemSearchText, PartsInOrder) {
  struct Case {
    const char* name;
    const char* item;
    const char* text;
  };
  // The type label follows the first text member found. An empty name still counts as that text
  // but writes no part, so the label leads; the name 5 is no text, so the username takes its
  // place. An empty custom field still writes the joining space, while the entry 7 writes nothing.
  // Sections come as paymentCard, wifi, data, whatever their order in the item.
  const std::vector<Case> cases = {
      {"name and type", R"({"name":"Bank","type":"login"})", "bank\nlogin"},
      {"no type", R"({"name":"Bank"})", "bank\nlogin"},
      {"unknown type", R"({"name":"B","type":"Wifi"})", "b\nlogin"},
      {"type after the first text even when empty", R"({"name":"","username":"U","notes":"N","type":"wifi"})",
       "wi-fi credential\nu\nn"},
      {"first text is the username", R"({"name":5,"username":"U","notes":"N","type":"ssh-key"})", "u\nssh key\nn"},
      {"no first text: display name first", R"({"type":"generic","tags":["t"]})", "custom record\nt"},
      {"tag values", R"({"name":"n","tags":[1,-2,1.5,0.0,true,null,{"a":"b"},["x",["y"]],""]})",
       "n\nlogin\n1\n-2\n1.5\n0.0\ntrue\n[object object]\nx\ny"},
      {"usable addresses only", R"({"name":"n","urls":[{"url":" A "},{"url":"  "},{"url":"B"}],"url":"C"})",
       "n\nlogin\n a \nb"},
      {"single address when none usable", R"({"name":"n","urls":[{"url":"  "}],"url":"C"})", "n\nlogin\nc"},
      {"blank single address", R"({"name":"n","url":" "})", "n\nlogin"},
      {"custom fields",
       R"({"name":"n","customFields":[{"label":"PIN","value":"V","type":"concealed"},{},7,)"
       R"({"label":3,"value":"x"}]})",
       "n\nlogin\npin v\n \n x"},
      {"sections in order, members by name",
       R"({"name":"n","data":{"z":1,"a":"D"},"wifi":{"ssid":"S","hidden":true},"paymentCard":{"number":"4111"},)"
       R"("identity":"not an object"})",
       "n\nlogin\n4111\ntrue\ns\nd\n1"},
      {"not searched", R"({"name":"n","password":"pw","totp":{"secret":"S"},"folderId":"f","history":[{"x":"h"}]})",
       "n\nlogin"},
  };
  for (const Case& c : cases) EXPECT_EQ(search_text_of(c.item), c.text) << c.name;
}

TEST(ItemSearchText, AValueThatIsNotAnObjectHasNoText) { EXPECT_EQ(search_text_of("[\"name\"]"), ""); }

bool matches(std::string_view query, std::string_view item) {
  ItemSearch search(to_lower_full(query).value());
  return search.matches(json(item));
}

TEST(ItemSearchQuery, SubstringOfTheLowerCasedText) {
  struct Case {
    const char* query;
    const char* item;
    bool match;
  };
  // The empty query matches even 5, which has no text. "bank\nlog" crosses from the name into the
  // type label, while "bank login" fails because the separator is a line feed.
  for (const Case& c : std::vector<Case>{
           {"", "5", true},
           {"x", "5", false},
           {"wi-fi", R"({"name":"n","type":"wifi"})", true},
           {"login", R"({"name":"n"})", true},
           {"bank\nlog", R"({"name":"Bank"})", true},
           {"bank login", R"({"name":"Bank"})", false},
           {"pw", R"({"name":"n","password":"pw"})", false},
           {"true", R"({"name":"n","wifi":{"hidden":true}})", true},
           {"42", R"({"name":"n","data":{"a":42}})", true},
           {"NAME", R"({"name":"My name"})", true},
           {"ÉTÉ", R"({"name":"été"})", true},
           {"STRASSE", R"({"name":"Straße"})", false},    // lower-casing keeps ß
           {"ὀδυσσεύς", R"({"name":"ὈΔΥΣΣΕΎΣ"})", true},  // final sigma
       }) {
    EXPECT_EQ(matches(c.query, c.item), c.match) << c.query << " in " << c.item;
  }
}

TEST(ItemSearchQuery, FinalSigmaAtPartBoundaries) {
  // A capital sigma that ends a part is final; one inside a word is not.
  EXPECT_EQ(search_text_of(R"({"name":"ΑΣ","username":"ΣΑ","tags":["ΑΣΑ"]})"), "ας\nlogin\nσα\nασα");
  // The space between label and value ends the word, so the label's sigma takes its final form.
  EXPECT_EQ(search_text_of(R"({"name":"n","customFields":[{"label":"ΑΣ","value":"ΣΑ"}]})"), "n\nlogin\nας σα");
  // The same as the mapping of the joined text.
  EXPECT_EQ(to_lower_full("ΑΣ\nLOGIN\nΣΑ\nΑΣΑ")->view(), "ας\nlogin\nσα\nασα");
}

}  // namespace
}  // namespace tolvane::items
