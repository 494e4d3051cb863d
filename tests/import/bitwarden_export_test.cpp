// The Bitwarden reader on exports written as the password manager writes
// them (every kind, organisation exports, passkeys it does not read) and the
// edge cases of the format.

#include "import/bitwarden_export.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/document/validation.hpp"
#include "import/import_test_support.hpp"
#include "support/api_errors.hpp"
#include "support/json/json_reader.hpp"
#include "support/json/json_writer.hpp"
#include "tests/support/no_reopening_bound.hpp"

namespace tolvane::imports {
namespace {

using testing::kFixedNow;
using testing::kFixedNowText;
using testing::SequenceRandom;
using testing::text_of;

Result<ImportBatch, ApiError> read(std::string_view text) {
  SequenceRandom random;
  return read_bitwarden_source(text, ServiceContext{kFixedNow, random, kNoReopeningBound});
}

std::string written(const JsonValue& value) {
  SecureString text;
  write_json(value, text);
  return std::string(text.view());
}

// A personal export of every kind, as the password manager writes it.
constexpr std::string_view kPersonalExport = R"({
  "encrypted": false,
  "folders": [
    {"id": "f-1", "name": "Work"},
    {"id": "f-2", "name": ""},
    {"id": "f-3", "name": "First"},
    {"id": "f-3", "name": "Second"}
  ],
  "items": [
    {"id": "i-1", "organizationId": null, "folderId": "f-1", "type": 1, "reprompt": 0, "name": "Mail",
     "notes": "mail notes", "favorite": true, "collectionIds": null,
     "fields": [
       {"name": "visible", "value": "v", "type": 0, "linkedId": null},
       {"name": "hidden", "value": "h", "type": 1, "linkedId": null},
       {"name": "flag", "value": true, "type": 2, "linkedId": null},
       {"name": "linked", "value": null, "type": 3, "linkedId": 100},
       {"name": "", "value": "only a value", "type": 0},
       {"name": "", "value": "", "type": 0},
       {"type": 3, "linkedId": -7},
       {"name": "neg", "type": 3, "linkedId": -7},
       {"name": "minus zero", "value": "m", "type": 1, "linkedId": -0},
       {"name": "fraction", "value": "f", "type": 0, "linkedId": 1.0},
       {"name": "too big", "value": "b", "type": 0, "linkedId": 9223372036854775808},
       {"name": "least", "type": 3, "linkedId": -9223372036854775808}
     ],
     "login": {
       "uris": [
         {"match": null, "uri": ""},
         {"match": 4, "uri": "x"},
         {"match": null, "uri": "https://mail.example.com"},
         {"match": 0, "uri": "https://a.example"},
         {"match": 1, "uri": "https://b.example"},
         {"match": 2, "uri": "https://c.example/p"},
         {"match": 3, "uri": "https://d.example/p"},
         {"match": 5, "uri": "https://e.example"},
         {"match": 2.0, "uri": "https://f.example"},
         {"match": 9223372036854775808, "uri": "https://g.example"},
         {"match": -1, "uri": "https://h.example"},
         {"uri": "https://i.example"},
         {"match": -0, "uri": "https://j.example"}
       ],
       "username": "alice", "password": "correct horse", "totp": "otpauth://totp/Mail:alice?secret=JBSWY3DPEHPK3PXP",
       "fido2Credentials": [{"credentialId": "abc", "keyValue": "secret passkey key", "rpId": "mail.example.com"}]
     },
     "passwordHistory": [{"lastUsedDate": "2024-01-01T00:00:00.000Z", "password": "old"}],
     "revisionDate": "2024-01-01T00:00:00.000Z", "creationDate": "2024-01-01T00:00:00.000Z", "deletedDate": null},
    {"id": "i-2", "folderId": "f-2", "type": 2, "name": "Note", "notes": "", "favorite": false,
     "secureNote": {"type": 0}},
    {"id": "i-3", "folderId": "f-3", "type": 3, "name": "Card",
     "card": {"cardholderName": "A B", "brand": "Visa", "number": "4111111111111111", "expMonth": "1",
              "expYear": "2030", "code": "123"}},
    {"id": "i-4", "folderId": "nowhere", "type": 4, "name": "",
     "identity": {"title": "Dr", "firstName": "A", "middleName": "", "lastName": "B", "address1": "1 Road",
                  "address2": null, "address3": null, "city": "Town", "state": "S", "postalCode": "1234",
                  "country": "NL", "company": "C", "email": "a@example.com", "phone": "123", "ssn": "000",
                  "username": "ab", "passportNumber": "P1", "licenseNumber": "L1"}},
    {"id": "i-5", "type": 5, "name": "Key",
     "sshKey": {"privateKey": "-----BEGIN OPENSSH PRIVATE KEY-----", "publicKey": "ssh-ed25519 AAAA",
                "keyFingerprint": "SHA256:from-key-fingerprint", "fingerprint": "SHA256:old-name"}},
    {"id": "i-6", "type": 5, "name": "Old key",
     "sshKey": {"privateKey": "k", "fingerprint": "SHA256:only-old-name"}},
    {"id": "i-7", "type": 1, "name": "Empty login", "login": {}},
    {"id": "i-8", "type": 3, "name": "No card"},
    {"id": "i-9", "type": 4, "name": "No identity username", "identity": {"username": ""}}
  ]
})";

TEST(BitwardenExport, PersonalExportOfEveryKind) {
  auto batch = read(kPersonalExport);
  ASSERT_TRUE(batch) << batch.error().message;
  EXPECT_EQ(batch->total_rows, 9u);
  EXPECT_EQ(batch->skipped, 0u);
  EXPECT_TRUE(batch->deduplicate);
  ASSERT_EQ(batch->folders.size(), 3u);  // the nameless one is passed over
  for (const JsonValue& folder : batch->folders) {
    EXPECT_TRUE(core::check_vault_folder(folder).ok()) << written(folder);
    EXPECT_TRUE(folder.find("parentId")->is_null());
    EXPECT_EQ(text_of(folder, "createdAt"), kFixedNowText);
  }
  ASSERT_EQ(batch->items.size(), 9u);
  for (const JsonValue& item : batch->items) EXPECT_TRUE(core::check_vault_item(item, true).ok()) << written(item);

  const JsonValue& login = batch->items[0];
  EXPECT_EQ(text_of(login, "type"), "login");
  EXPECT_EQ(text_of(login, "folderId"), text_of(batch->folders[0], "id"));
  EXPECT_EQ(*login.find("favorite"), JsonValue(true));
  EXPECT_EQ(text_of(login, "username"), "alice");
  EXPECT_EQ(text_of(login, "password"), "correct horse");
  EXPECT_EQ(text_of(login, "notes"), "mail notes");
  EXPECT_EQ(text_of(login, "url"), "x");
  EXPECT_EQ(*login.find("matchSubdomains"), JsonValue(false));
  EXPECT_FALSE(login.find("passkeys")) << "passkeys of the export are not read";
  const std::pair<const char*, const char*> modes[] = {
      {"x", "advanced exact-url x"},
      {"https://mail.example.com", "base-domain"},
      {"https://a.example", "base-domain"},
      {"https://b.example", "exact-host"},
      {"https://c.example/p", "advanced url-prefix https://c.example/p"},
      {"https://d.example/p", "advanced exact-url https://d.example/p"},
      {"https://e.example", "advanced exact-url "},
      {"https://f.example", "base-domain"},
      {"https://g.example", "base-domain"},
      {"https://h.example", "base-domain"},
      {"https://i.example", "base-domain"},
      {"https://j.example", "base-domain"},
  };
  const JsonArray& urls = *login.find("urls")->as_array();
  ASSERT_EQ(urls.size(), std::size(modes));
  for (std::size_t i = 0; i < urls.size(); ++i) {
    std::string mode = text_of(urls[i], "matchMode");
    if (mode == "advanced")
      mode += " " + text_of(urls[i], "advancedMatchType") + " " + text_of(urls[i], "advancedPattern");
    EXPECT_EQ(text_of(urls[i], "url"), modes[i].first);
    EXPECT_EQ(mode, modes[i].second) << modes[i].first;
  }
  const std::pair<const char*, const char*> fields[] = {
      {"visible", "visible v"},
      {"hidden", "concealed h"},
      {"flag", "visible "},
      {"linked", "autofill  bitwarden-linked-100"},
      {"Unnamed field", "visible only a value"},
      {"neg", "autofill  bitwarden-linked--7"},
      // -0 is a floating-point number, as everywhere in the JSON layer: no integer.
      {"minus zero", "concealed m"},
      {"fraction", "visible f"},
      {"too big", "visible b"},
      {"least", "autofill  bitwarden-linked--9223372036854775808"},
  };
  const JsonArray& custom = *login.find("customFields")->as_array();
  ASSERT_EQ(custom.size(), std::size(fields));
  for (std::size_t i = 0; i < custom.size(); ++i) {
    std::string shown = text_of(custom[i], "type") + " " + text_of(custom[i], "value");
    if (custom[i].find("autofillName")) shown += " " + text_of(custom[i], "autofillName");
    EXPECT_EQ(text_of(custom[i], "label"), fields[i].first);
    EXPECT_EQ(shown, fields[i].second);
  }
  const JsonValue& totp = *login.find("totp");
  EXPECT_EQ(text_of(totp, "issuer"), "Mail");
  EXPECT_EQ(text_of(totp, "accountName"), "alice");
  EXPECT_EQ(text_of(totp, "secret"), "JBSWY3DPEHPK3PXP");
  ASSERT_EQ(login.find("totps")->as_array()->size(), 1u);
  EXPECT_EQ(login.find("totps")->as_array()->front(), totp);

  const JsonValue& note = batch->items[1];
  EXPECT_EQ(text_of(note, "type"), "secure-note");
  EXPECT_TRUE(note.find("folderId")->is_null()) << "its folder had no name";
  EXPECT_FALSE(note.find("notes"));
  EXPECT_EQ(text_of(batch->items[2], "folderId"), text_of(batch->folders[2], "id")) << "the later of a repeated id";
  EXPECT_EQ(written(*batch->items[2].find("paymentCard")),
            R"({"brand":"Visa","cardholderName":"A B","expiryMonth":"1","expiryYear":"2030",)"
            R"("number":"4111111111111111","securityCode":"123"})");
  const JsonValue& identity = batch->items[3];
  EXPECT_EQ(text_of(identity, "name"), "Untitled item");
  EXPECT_TRUE(identity.find("folderId")->is_null());
  EXPECT_EQ(text_of(identity, "username"), "ab");
  EXPECT_EQ(written(*identity.find("identity")),
            R"({"address1":"1 Road","city":"Town","company":"C","country":"NL","email":"a@example.com",)"
            R"("firstName":"A","lastName":"B","licenseNumber":"L1","passportNumber":"P1","phone":"123",)"
            R"("postalCode":"1234","socialSecurityNumber":"000","state":"S","title":"Dr"})");
  // The fingerprint comes from "keyFingerprint", and from "fingerprint" only
  // where that is missing.
  EXPECT_EQ(text_of(*batch->items[4].find("sshKey"), "fingerprint"), "SHA256:from-key-fingerprint");
  EXPECT_EQ(text_of(*batch->items[4].find("sshKey"), "publicKey"), "ssh-ed25519 AAAA");
  EXPECT_EQ(text_of(*batch->items[5].find("sshKey"), "fingerprint"), "SHA256:only-old-name");
  const JsonValue& empty_login = batch->items[6];
  EXPECT_EQ(text_of(empty_login, "username"), "");
  EXPECT_EQ(text_of(empty_login, "password"), "");
  EXPECT_EQ(text_of(empty_login, "url"), "");
  EXPECT_FALSE(empty_login.find("urls"));
  EXPECT_EQ(*empty_login.find("matchSubdomains"), JsonValue(false));
  EXPECT_EQ(written(*batch->items[7].find("paymentCard")), "{}");
  EXPECT_FALSE(batch->items[8].find("username"));
}

TEST(BitwardenExport, OrganizationExport) {
  constexpr std::string_view kExport = R"({"encrypted":false,
    "collections":[{"id":"c-1","organizationId":"o-1","name":"Shared","externalId":null}],
    "items":[{"id":"i-1","organizationId":"o-1","collectionIds":["c-1"],"type":1,"name":"Shared login",
              "login":{"username":"team","password":"pw","uris":[{"match":null,"uri":"https://team.example"}]}}]})";
  auto batch = read(kExport);
  ASSERT_TRUE(batch) << batch.error().message;
  ASSERT_EQ(batch->items.size(), 1u);
  EXPECT_TRUE(batch->folders.empty());
  EXPECT_EQ(text_of(batch->items[0], "url"), "https://team.example");
  EXPECT_EQ(*batch->items[0].find("matchSubdomains"), JsonValue(true));
  EXPECT_TRUE(core::check_vault_item(batch->items[0], true).ok());
}

std::string nested(std::size_t depth) {
  // The root object and its "items" array are two levels.
  return R"({"items":[)" + std::string(depth - 2, '[') + std::string(depth - 2, ']') + "]}";
}

TEST(BitwardenExport, EdgeCases) {
  struct Case {
    std::string text;
    std::string want;  // "error: message" or "rows skipped items folders"
  };
  const std::vector<Case> cases = {
      {"{}", "error: The import source is invalid"},
      {"[]", "error: The import source is invalid"},
      {"\"x\"", "error: The import source is invalid"},
      {"{\"items\":[]} x", "error: The import source is invalid"},
      {"", "error: The import source exceeds its size limit"},
      {"{\"items\":[],\"a\":\"\xFF\"}", "error: The import source is invalid"},
      {R"({"encrypted":true,"items":[]})", "error: Encrypted Bitwarden exports are not supported"},
      {R"({"encrypted":false,"items":[]})", "0 0 0 0"},
      {R"({"encrypted":"yes"})", "error: The import source is invalid"},
      {R"({"folders":[]})", "0 0 0 0"},
      {R"({"items":{}})", "error: The import source is invalid"},
      {R"({"items":[],"folders":5})", "error: The import source is invalid"},
      {R"({"items":[1,"x",{},{"type":0},{"type":6},{"type":"1"},{"type":1.0},{"type":1e0},{"type":1}]})", "9 9 0 0"},
      {R"({"items":[{"type":2,"name":"  "}]})", "1 0 1 0"},
      {R"({"items":[{"type":1,"login":{"totp":"   "}}]})", "1 0 1 0"},
      {R"({"items":[{"type":1,"login":{"totp":"jbsw y3dp"}}]})", "1 0 1 0"},
      {R"({"items":[{"type":1,"login":{"totp":"not base32!"}}]})", "error: An imported TOTP secret is invalid"},
      {R"({"items":[{"type":1,"login":{"totp":"otpauth://hotp/a?secret=AB"}}]})",
       "error: Only TOTP authentication URIs are supported"},
      {nested(128), "1 1 0 0"},
      {nested(129), "error: The import source is invalid"},
  };
  for (const Case& c : cases) {
    auto batch = read(c.text);
    const std::string got = batch
                                ? std::to_string(batch->total_rows) + " " + std::to_string(batch->skipped) + " " +
                                      std::to_string(batch->items.size()) + " " + std::to_string(batch->folders.size())
                                : "error: " + std::string(batch.error().message);
    EXPECT_EQ(got, c.want) << c.text.substr(0, 80);
  }
}

TEST(BitwardenExport, CollectionLimits) {
  const auto many = [](const char* name, std::size_t n) {
    std::string text = std::string("{\"") + name + "\":[";
    for (std::size_t i = 0; i < n; ++i) text += i ? ",1" : "1";
    return text + "]}";
  };
  auto items = read(many("items", 100'000));
  ASSERT_TRUE(items);
  EXPECT_EQ(items->skipped, 100'000u);
  EXPECT_EQ(read(many("items", 100'001)).error(), api_errors::bitwarden_too_many);
  EXPECT_EQ(read(many("folders", 100'001)).error(), api_errors::bitwarden_too_many);
  EXPECT_EQ(read(std::string(52'428'801, ' ')).error(), api_errors::import_source_too_large);
  // 52,428,800 bytes pass the size check (and are then no JSON).
  EXPECT_EQ(read(std::string(52'428'800, ' ')).error(), api_errors::invalid_import);
}

TEST(BitwardenExport, FailingRandomSourceIsInternalFailure) {
  SequenceRandom random;
  random.fail_from(0);
  auto batch = read_bitwarden_source(R"({"folders":[{"id":"a","name":"b"}]})",
                                     ServiceContext{kFixedNow, random, kNoReopeningBound});
  ASSERT_FALSE(batch);
  EXPECT_EQ(batch.error(), api_errors::bridge_failed);
}

}  // namespace
}  // namespace tolvane::imports
