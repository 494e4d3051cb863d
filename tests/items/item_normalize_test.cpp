// The stored shape of addresses and one-time codes, and tag registration.
#include "items/item_normalize.hpp"

#include <gtest/gtest.h>

#include "item_fixture.hpp"
#include "support/api_errors.hpp"

namespace tolvane::items {
namespace {

using namespace testing;

// Checks tables of item texts before and after normalisation, then the registration of tags in a
// document's settings. Normalisation changes the item in place: the urls and totps lists are the
// master, the single url and totp members are rebuilt from their first usable entry, and a list is
// created from the single member when it has none. Tag registration reads the item but writes only
// to the settings. Identifiers come from a counting source, so expected texts can name them.
struct Shape {
  const char* name;
  std::string in;
  std::string out;
};

// `@1` in an expected text is the first identifier drawn.
std::string with_ids(std::string text) {
  // The loop ends because an identifier holds only hex digits and dashes, so a replacement never
  // brings in another mark.
  for (std::size_t at; (at = text.find("@1")) != std::string::npos;) text.replace(at, 2, uuid_of_draw(1));
  return text;
}

void expect_shapes(const std::vector<Shape>& shapes) {
  for (const Shape& s : shapes) {
    // A new source for each shape makes its first draw give the same identifier, whatever the
    // earlier shapes used.
    CountingRandom random;
    JsonValue item = json(s.in);
    ASSERT_TRUE(normalize_item_fields(item, random).ok()) << s.name;
    EXPECT_EQ(text_of(item), with_ids(s.out)) << s.name;
  }
}

TEST(NormalizeItem, AddressShapes) {
  // Blank addresses are dropped, and a no-break space counts as blank, but kept ones are not
  // trimmed. In the list that beats the legacy url, entry 1 is blank, 7 is no object and entry 2
  // has no url, so entry 3 supplies " b ". Its base-domain mode sets matchSubdomains to true, as
  // host-and-subdomains does; advanced or no mode gives false. Only a url taken from the legacy
  // member gets a new id.
  const std::vector<Shape> shapes = {
      {"nothing", R"({"type":"login"})", R"({"matchSubdomains":false,"type":"login","url":""})"},
      {"type added when absent", R"({})", R"({"matchSubdomains":false,"type":"login","url":""})"},
      {"null type kept", R"({"type":null})", R"({"matchSubdomains":false,"type":null,"url":""})"},
      {"legacy with subdomains", R"({"type":"t","url":" a.example ","matchSubdomains":true})",
       R"({"matchSubdomains":true,"type":"t","url":" a.example ",)"
       R"("urls":[{"id":"@1","matchMode":"host-and-subdomains","url":" a.example "}]})"},
      {"legacy without flag", R"({"type":"t","url":"a.example"})",
       R"({"matchSubdomains":false,"type":"t","url":"a.example",)"
       R"("urls":[{"id":"@1","matchMode":"exact-host","url":"a.example"}]})"},
      {"legacy flag not a boolean", R"({"type":"t","url":"a","matchSubdomains":"true"})",
       R"({"matchSubdomains":false,"type":"t","url":"a","urls":[{"id":"@1","matchMode":"exact-host","url":"a"}]})"},
      {"legacy blank", R"({"type":"t","url":" \u00a0\t","matchSubdomains":true})",
       R"({"matchSubdomains":false,"type":"t","url":""})"},
      {"list beats legacy; blank and odd entries dropped",
       R"({"type":"t","url":"old","urls":[{"id":"1","url":"  "},7,{"id":"2"},{"id":"3","url":" b ","matchMode":"base-domain"}]})",
       R"({"matchSubdomains":true,"type":"t","url":" b ","urls":[{"id":"3","matchMode":"base-domain","url":" b "}]})"},
      {"advanced first entry",
       R"({"type":"t","urls":[{"id":"1","url":"x","matchMode":"advanced"},{"id":"2","url":"y"}]})",
       R"({"matchSubdomains":false,"type":"t","url":"x","urls":[{"id":"1","matchMode":"advanced","url":"x"},{"id":"2","url":"y"}]})"},
      {"entry without id stays without", R"({"type":"t","urls":[{"url":"x","matchMode":"host-and-subdomains"}]})",
       R"({"matchSubdomains":true,"type":"t","url":"x","urls":[{"matchMode":"host-and-subdomains","url":"x"}]})"},
      {"empty list and legacy", R"({"type":"t","urls":[],"url":"z"})",
       R"({"matchSubdomains":false,"type":"t","url":"z","urls":[{"id":"@1","matchMode":"exact-host","url":"z"}]})"},
      {"list not an array", R"({"type":"t","urls":{"url":"x"}})", R"({"matchSubdomains":false,"type":"t","url":""})"},
  };
  expect_shapes(shapes);
}

TEST(NormalizeItem, OneTimeCodeShapes) {
  // When the legacy code moves into the list, one draw serves both places, so totp and totps share
  // the same id. An existing id is kept even if it is a number. Where the list has a usable code,
  // B here, the legacy A is overwritten; where neither has one, both members disappear.
  const std::vector<Shape> shapes = {
      {"legacy without id", R"({"type":"t","totp":{"secret":"ABC"}})",
       R"({"matchSubdomains":false,"totp":{"id":"@1","secret":"ABC"},)"
       R"("totps":[{"id":"@1","secret":"ABC"}],"type":"t","url":""})"},
      {"legacy id of any value stays", R"({"type":"t","totp":{"secret":"ABC","id":5}})",
       R"({"matchSubdomains":false,"totp":{"id":5,"secret":"ABC"},"totps":[{"id":5,"secret":"ABC"}],"type":"t","url":""})"},
      {"legacy blank", R"({"type":"t","totp":{"secret":" "}})", R"({"matchSubdomains":false,"type":"t","url":""})"},
      {"list of blanks falls back to legacy", R"({"type":"t","totps":[{"id":"x","secret":""}],"totp":{"secret":"Q"}})",
       R"({"matchSubdomains":false,"totp":{"id":"@1","secret":"Q"},"totps":[{"id":"@1","secret":"Q"}],"type":"t","url":""})"},
      {"list is the master", R"({"type":"t","totps":[{"secret":"  "},{"id":"b","secret":"B"}],"totp":{"secret":"A"}})",
       R"({"matchSubdomains":false,"totp":{"id":"b","secret":"B"},"totps":[{"id":"b","secret":"B"}],"type":"t","url":""})"},
      {"neither usable", R"({"type":"t","totps":"x","totp":[1]})", R"({"matchSubdomains":false,"type":"t","url":""})"},
  };
  expect_shapes(shapes);
}

TEST(NormalizeItem, RefusesAValueThatIsNotAnObject) {
  CountingRandom random;
  JsonValue item = json(R"(["name"])");
  EXPECT_EQ(normalize_item_fields(item, random).error(), api_errors::invalid_item);
}

TEST(RegisterTags, AddsTagsSortedAndCreatesMissingRecords) {
  CountingRandom random;
  // The stored list loses the number and the duplicate, gains b and is sorted. Its empty text
  // stays, while the empty tag of the item is ignored. The record of a is kept as it was, and b
  // gets a new one with the first identifier drawn. The known tag z gets no record, because the
  // item does not carry it.
  auto d = document_of("[]", R"({"knownTags":["z",7,"a","a",""],"tagMetadata":{"a":{"id":"old","createdAt":"t"}}})");
  const JsonValue item = json(R"({"tags":["b","a","a","",3]})");
  ASSERT_TRUE(register_item_tags(d, item, kNowText, random).ok());
  EXPECT_EQ(text_of(d.settings), R"({"knownTags":["","a","b","z"],"tagMetadata":{"a":{"createdAt":"t","id":"old"},)"
                                 R"("b":{"createdAt":")" +
                                     std::string(kNowText) + R"(","id":")" + uuid_of_draw(1) + R"("}}})");
}

TEST(RegisterTags, AnItemWithoutTagsLeavesTheSettingsAlone) {
  CountingRandom random;
  for (const char* item : {R"({})", R"({"tags":"a"})", R"({"tags":["",1]})"}) {
    // The list is deliberately out of order: any rewrite would sort it, so the unchanged text
    // shows that the settings were not touched.
    auto d = document_of("[]", R"({"knownTags":["z","a"]})");
    ASSERT_TRUE(register_item_tags(d, json(item), kNowText, random).ok());
    EXPECT_EQ(text_of(d.settings), R"({"knownTags":["z","a"]})") << item;
  }
  // Settings that are not an object matter only once there is a tag to write. The item without
  // tags passes, the one with a tag is refused, and an item that is not an object is refused even
  // with no tags.
  auto odd_settings = document_of("[]", "[]");
  EXPECT_TRUE(register_item_tags(odd_settings, json(R"({})"), kNowText, random).ok());
  EXPECT_EQ(register_item_tags(odd_settings, json(R"({"tags":["a"]})"), kNowText, random).error(),
            api_errors::invalid_item);
  EXPECT_EQ(register_item_tags(odd_settings, json(R"([])"), kNowText, random).error(), api_errors::invalid_item);
}

TEST(RegisterTags, OddStoredListsAreReplaced) {
  CountingRandom random;
  // Both members have the wrong type. They are dropped and built anew, and the text "a" is not
  // taken over as a tag.
  auto d = document_of("[]", R"({"knownTags":"a","tagMetadata":[1]})");
  ASSERT_TRUE(register_item_tags(d, json(R"({"tags":["q"]})"), kNowText, random).ok());
  EXPECT_EQ(text_of(member_of(d.settings, "knownTags")), R"(["q"])");
  EXPECT_TRUE(member_of(d.settings, "tagMetadata").find("q") != nullptr);
}

}  // namespace
}  // namespace tolvane::items
