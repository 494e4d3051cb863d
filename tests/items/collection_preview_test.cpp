// The collection preview of each item type.
#include "items/collection_preview.hpp"

#include <gtest/gtest.h>

#include "item_fixture.hpp"

namespace tolvane::items {
namespace {

using namespace testing;

// Pins the exact JSON text that build_collection_preview gives for items of different types, and
// checks last_four_alphanumerics and note_excerpt by calling them directly. The table test parses
// an item literal, builds its preview and compares the serialised result as one string, so a
// renamed, added or missing member fails just as a wrong value does. An item literal must be a
// JSON object, because the pointer from as_object is dereferenced here.
std::string preview_of(std::string_view item) { return text_of(build_collection_preview(*json(item).as_object())); }

TEST(CollectionPreview, OnePreviewPerType) {
  struct Case {
    const char* name;
    const char* item;
    // Members stand in byte order of their names, as text_of writes them, whatever order the item
    // had.
    const char* preview;
  };
  // The type must match exactly, so "WiFi" or an array gives {}. A known type gives its full set
  // of members, with null or false for a value that is absent or of the wrong kind: hidden as the
  // text "true" reads as false, port "22" as null. Names and places leave out blank parts and join
  // the rest with a space, untrimmed: "Dr", " " and "Lovelace " give "Dr Lovelace ". The phone
  // stands in only for an absent email, so an empty email still gives "".
  const std::vector<Case> cases = {
      {"login", R"({"type":"login","password":"p","notes":"n"})", "{}"},
      {"no type", R"({"wifi":{"ssid":"s"}})", "{}"},
      {"type in other case", R"({"type":"WiFi","wifi":{"ssid":"s"}})", "{}"},
      {"type not a text", R"({"type":["wifi"]})", "{}"},
      {"wifi", R"({"type":"wifi","wifi":{"ssid":"s ","security":"WPA2","hidden":true,"password":"p"}})",
       R"({"wifiHidden":true,"wifiSecurity":"WPA2","wifiSsid":"s "})"},
      {"wifi hidden as text", R"({"type":"wifi","wifi":{"hidden":"true"}})",
       R"({"wifiHidden":false,"wifiSecurity":null,"wifiSsid":null})"},
      {"wifi without section", R"({"type":"wifi","wifi":"x"})",
       R"({"wifiHidden":false,"wifiSecurity":null,"wifiSsid":null})"},
      {"ssh",
       R"({"type":"ssh-key","sshKey":{"username":"u","hostname":"h","port":22,"fingerprint":"f",)"
       R"("privateKey":"-----BEGIN-----"}})",
       R"({"sshFingerprint":"f","sshHasPrivateKey":true,"sshHostname":"h","sshPort":22,"sshUsername":"u"})"},
      {"ssh port as text, blank key", R"({"type":"ssh-key","sshKey":{"port":"22","privateKey":" \n"}})",
       R"({"sshFingerprint":null,"sshHasPrivateKey":false,"sshHostname":null,"sshPort":null,"sshUsername":null})"},
      {"identity",
       R"({"type":"identity","identity":{"title":"Dr","firstName":" ","lastName":"Lovelace ",)"
       R"("company":"C","email":"","phone":"1","city":"London","country":"UK"}})",
       R"({"identityCompany":"C","identityContact":"","identityLocation":"London UK",)"
       R"("identityName":"Dr Lovelace "})"},
      {"identity with phone only", R"({"type":"identity","identity":{"phone":"1"}})",
       R"({"identityCompany":null,"identityContact":"1","identityLocation":null,"identityName":null})"},
      {"identity with neither", R"({"type":"identity"})",
       R"({"identityCompany":null,"identityContact":null,"identityLocation":null,"identityName":null})"},
      {"secure note", R"({"type":"secure-note","notes":"  line one\n\n\tline  two  "})",
       R"({"noteExcerpt":"line one line two"})"},
      {"blank note", R"({"type":"secure-note","notes":" \n "})", R"({"noteExcerpt":null})"},
      {"payment card",
       R"({"type":"payment-card","paymentCard":{"cardholderName":"A","brand":"Visa ",)"
       R"("number":"4111 1111-1111 1234","expiryMonth":"01","expiryYear":"30","cvv":"123"}})",
       R"({"cardBrand":"Visa ","cardExpiryMonth":"01","cardExpiryYear":"30","cardLastFour":"1234",)"
       R"("cardholderName":"A"})"},
      {"api credential",
       R"({"type":"api-credential","apiCredential":{"service":"s","environment":"e",)"
       R"("endpoint":"x","apiKey":"sk-ab"}})",
       R"({"apiEndpoint":"x","apiEnvironment":"e","apiKeyLastFour":"skab","apiService":"s"})"},
      {"software license",
       R"({"type":"software-license","softwareLicense":{"product":"P","version":"1",)"
       R"("licensedTo":"L","licenseKey":"--"}})",
       R"({"licenseLastFour":null,"licenseLicensedTo":"L","licenseProduct":"P","licenseVersion":"1"})"},
      {"generic",
       R"({"type":"generic","customFields":[{"label":" One ","value":"1"},{"label":" ","value":"2"},)"
       R"("x",{"label":"Three","value":"3","type":"autofill"},{"label":"Four","type":"visible"},)"
       R"({"label":"Five","value":"5"}]})",
       R"({"customFieldCount":6,"customFields":[{"concealed":false,"displayValue":"1","label":"One"},)"
       R"({"concealed":true,"displayValue":"Concealed","label":"Three"},)"
       R"({"concealed":false,"displayValue":"","label":"Four"}]})"},
      {"generic without fields", R"({"type":"generic","customFields":{}})",
       R"({"customFieldCount":0,"customFields":[]})"},
  };
  // In the generic row the count covers all six entries, even the blank label and the bare "x",
  // while the list holds just the first three usable ones: One, Three and Four, but not Five. The
  // autofill field shows "Concealed" in place of its value, and a field without a value shows "".
  for (const Case& c : cases) EXPECT_EQ(preview_of(c.item), c.preview) << c.name;
}

TEST(CollectionPreview, LastFourAlphanumerics) {
  struct Case {
    const char* text;
    const char* last_four;  // nullptr for none
  };
  // Only ASCII letters and digits count, and they keep their case and order: "ÄbcD9é" gives
  // "bcD9". Fewer than four are returned as they are, and none at all gives no value rather than
  // an empty text.
  for (const Case& c : std::vector<Case>{{"4111-1111 1111-1234", "1234"},
                                         {"a-1", "a1"},
                                         {" - -", nullptr},
                                         {"", nullptr},
                                         {"ÄbcD9é", "bcD9"},
                                         {"AB12cd", "12cd"}}) {
    const SecureString text{std::string_view(c.text)};
    auto last = last_four_alphanumerics(&text);
    // Stops here on a mismatch, so the comparison below runs only where both sides have a text.
    ASSERT_EQ(last.has_value(), c.last_four != nullptr) << c.text;
    if (last) {
      EXPECT_EQ(last->view(), c.last_four);
    }
  }
  EXPECT_FALSE(last_four_alphanumerics(nullptr));
}

TEST(CollectionPreview, NoteExcerptCutsAt160Characters) {
  const std::string e160(160, 'e');
  struct Case {
    std::string note;
    std::string excerpt;
  };
  const std::string ellipsis = "\xE2\x80\xA6";
  std::string accented;
  // Two bytes per character: 161 of them are 322 bytes, so a limit counted in bytes would cut this
  // note far too early.
  for (int i = 0; i < 161; ++i) accented += "\xC3\xA9";
  std::string accented160;
  for (int i = 0; i < 160; ++i) accented160 += "\xC3\xA9";
  // Whitespace is trimmed and each run folded to one space before the count, so the second row
  // stays uncut. In the last two rows the space is character 160 and "b" is 161; the cut keeps
  // that space and puts the ellipsis straight after it.
  for (const Case& c : std::vector<Case>{
           {e160, e160},
           {"\n" + e160 + "  ", e160},
           {e160 + "f", e160 + ellipsis},
           {accented, accented160 + ellipsis},
           {std::string(159, 'a') + " b", std::string(159, 'a') + " " + ellipsis},
           {std::string(159, 'a') + "\t\u2003b", std::string(159, 'a') + " " + ellipsis},
       }) {
    const JsonValue note(std::string_view(c.note));
    auto excerpt = note_excerpt(&note);
    ASSERT_TRUE(excerpt.has_value());
    EXPECT_EQ(excerpt->view(), c.excerpt);
  }
  // A note that is not a text gives no excerpt.
  const JsonValue number(std::uint64_t{5});
  EXPECT_FALSE(note_excerpt(&number));
}

}  // namespace
}  // namespace tolvane::items
