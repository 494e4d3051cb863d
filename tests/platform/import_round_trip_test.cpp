// Imports through the exported function from a vault made by vault.create:
// each format's items, folders and one-time-password settings are seen by
// item.list, item.reveal, totp.generate and organization.list, and again in
// the vault unlocked from the text a save handed out. Importing the same
// logins again finds only duplicates and moves nothing; another password
// gives a conflict copy.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "import_request_support.hpp"
#include "request_test_support.hpp"
#include "service_test_support.hpp"

namespace tolvane::platform {
namespace {

using namespace request_test;
using namespace service_test;
using namespace import_test;

// No items and no folders, so the identifiers the imports report must account for everything the
// vault lists later.
constexpr std::string_view kEmptyVault =
    R"({"version":1,"id":"doc-r","createdAt":"2026-01-02T03:04:05.000Z","updatedAt":"2026-01-02T03:04:05.000Z",)"
    R"("items":[],"folders":[],"settings":{}})";

// Five lines of text but three rows, because the quoted note of the first row runs over a line
// break. That row's address carries capitals, the default port, a trailing slash and a fragment,
// all of which are gone once it is stored.
constexpr std::string_view kGoogleCsv =
    "name,url,username,password,note\r\n"
    "Mail,https://Mail.Example.com:443/inbox/#top,alice,csv-pass-1,\"two\r\nlines, \"\"quoted\"\"\"\r\n"
    "App,android://hash@com.example.app/,bob,csv-pass-2,\r\n"
    ",,,,\r\n";

// Six items of which five are imported: type 6 is skipped. Of the two folders only "Work" is
// added, as the other has an empty name.
constexpr std::string_view kBitwarden = R"({"encrypted":false,
  "folders":[{"id":"bw-f1","name":"Work"},{"id":"bw-f2","name":""}],
  "items":[
    {"type":1,"name":"Shop","folderId":"bw-f1","favorite":true,"notes":"shop notes",
     "fields":[{"name":"pin","value":"1234","type":1},{"name":"user","value":"","type":3,"linkedId":100}],
     "login":{"username":"carol","password":"bw-pass-1","uris":[{"uri":"https://shop.example.com","match":1}]}},
    {"type":2,"name":"Note","notes":"secret note"},
    {"type":3,"name":"Card","card":{"cardholderName":"Carol","number":"4111111111111111","code":"123"}},
    {"type":4,"name":"Me","identity":{"firstName":"Carol","username":"carol-id","ssn":"000-00-0000"}},
    {"type":5,"name":"Key","sshKey":{"privateKey":"PRIVATE","publicKey":"ssh-ed25519 AAAA","keyFingerprint":"SHA256:fp"}},
    {"type":6,"name":"Unknown kind"}]})";

// One-time-password settings of every algorithm, digit count and period, read
// from the public key-URI format (and a bare secret) through Bitwarden logins.
constexpr std::string_view kOtpUris = R"({"items":[
  {"type":1,"name":"Sha1","login":{"username":"u1","totp":"otpauth://totp/ACME%20Co:john%40example.com?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ&issuer=ACME%20Co&digits=8"}},
  {"type":1,"name":"Sha256","login":{"username":"u2","totp":"otpauth://totp/Label?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZA%3D%3D%3D%3D&algorithm=SHA256&digits=8"}},
  {"type":1,"name":"Sha512","login":{"username":"u3","totp":"otpauth://totp/Issuer:acct?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNA=&algorithm=SHA512&digits=8&period=60"}},
  {"type":1,"name":"Bare","login":{"username":"u4","totp":" gezd gnbv gy3t qojq gezd gnbv gy3t qojq "}}]})";

// The RFC 6238 test seeds, as the key-URI format writes them.
constexpr std::string_view kSeed20 = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

// A login of the Bitwarden export alone: importing it again finds a duplicate.
constexpr std::string_view kShopAgain =
    R"({"items":[{"type":1,"name":"Shop","login":{"username":"carol","password":"bw-pass-1",)"
    R"("uris":[{"uri":"https://shop.example.com"}]}}]})";

// One import and what its reply must report: the exact JSON text of the statistics, and how many
// item and folder identifiers it lists.
struct Source {
  std::string_view format;
  std::string_view text;
  std::string_view stats;
  std::size_t items;
  std::size_t folders;
};

// The order matters: the identifiers are collected in this order and later compared with the order
// of item.list. The three add 2, 5 and 4 items, 11 in all.
const Source kSources[] = {
    {"google-csv", kGoogleCsv, R"({"conflicts":0,"duplicates":0,"imported":2,"skipped":1,"totalRows":3})", 2, 0},
    {"bitwarden-json", kBitwarden, R"({"conflicts":0,"duplicates":0,"imported":5,"skipped":1,"totalRows":6})", 5, 1},
    {"bitwarden-json", kOtpUris, R"({"conflicts":0,"duplicates":0,"imported":4,"skipped":0,"totalRows":4})", 4, 0},
};

// The items of a session by name, through item.list and item.reveal.
class Items {
 public:
  // The list is read once, here. An object made before an import does not know the items that
  // import adds, so a new one is needed afterwards. The parameter has been moved from, hence
  // handle_ in the body.
  explicit Items(std::string handle) : handle_(std::move(handle)) {
    const JsonValue listed = result_of(send(request("item.list", with_session(handle_))));
    for (const JsonValue& entry : *listed.find("items")->as_array()) {
      ids_.emplace_back(text_member(entry, "name"), text_member(entry, "id"));
    }
  }

  std::size_t size() const { return ids_.size(); }
  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const auto& [name, id] : ids_) out.push_back(id);
    return out;
  }

  // The first item of that name wins, so names have to be unique within the vault. An unknown name
  // records a failure and gives an empty identifier, and the test runs on.
  std::string id(std::string_view name) const {
    for (const auto& [n, id] : ids_) {
      if (n == name) return id;
    }
    ADD_FAILURE() << "no item " << name;
    return {};
  }

  // The revealed item's member `path` (object members joined by dots) as JSON text.
  std::string reveal(std::string_view name, std::string_view path) const {
    const JsonValue revealed = result_of(send(
        request("item.reveal", with_session(handle_, R"("itemId":")" + id(name) + R"(","reveal":"userVisible")"))));
    const JsonValue* value = revealed.find("item");
    while (value != nullptr && !path.empty()) {
      const std::size_t dot = path.find('.');
      value = value->find(path.substr(0, dot));
      path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
    }
    // Strings keep their quotes and escapes, which is why the expected values are written as JSON.
    return value == nullptr ? "<none>" : std::string(to_json_text(*value).view());
  }

  // The time is part of the request, so the code does not depend on the clock.
  std::string code(std::string_view name, std::uint64_t at) const {
    const JsonValue generated = result_of(
        send(request("totp.generate", with_session(handle_, R"("itemId":")" + id(name) + R"(","atUnixSeconds":)" +
                                                                std::to_string(at) + R"(,"reveal":"userVisible")"))));
    return text_member(generated, "code");
  }

 private:
  std::string handle_;
  std::vector<std::pair<std::string, std::string>> ids_;
};

// What every source put into the session `handle`: the items with their
// fields, codes at fixed times, and the one folder.
void expect_imported(const std::string& handle, const std::vector<std::string>& item_ids,
                     const std::string& folder_id) {
  const Items items(handle);
  // Compares order as well as content, so an extra, lost or moved item fails here.
  EXPECT_EQ(items.ids(), item_ids);

  struct Field {
    std::string_view item;
    std::string_view path;
    // Owns its text, unlike the two views: some expected values are put together at run time from
    // the folder identifier or the seed.
    std::string want;
  };
  // Where the stored form differs from the source: the web address is normalised while the android
  // one stays as written, Shop points to the vault's folder instead of bw-f1, match 1 turns
  // matchSubdomains off, the username of the identity moves to the item itself, and percent
  // escapes in the one-time-password label are decoded.
  const Field fields[] = {
      {"Mail", "password", R"("csv-pass-1")"},
      {"Mail", "url", R"("https://mail.example.com/inbox")"},
      {"Mail", "notes", R"("two\r\nlines, \"quoted\"")"},
      {"App", "url", R"("android://hash@com.example.app/")"},
      {"App", "username", R"("bob")"},
      {"Shop", "password", R"("bw-pass-1")"},
      {"Shop", "folderId", "\"" + folder_id + "\""},
      {"Shop", "favorite", "true"},
      {"Shop", "url", R"("https://shop.example.com")"},
      {"Shop", "matchSubdomains", "false"},
      {"Note", "notes", R"("secret note")"},
      {"Card", "paymentCard", R"({"cardholderName":"Carol","number":"4111111111111111","securityCode":"123"})"},
      {"Me", "username", R"("carol-id")"},
      {"Me", "identity", R"({"firstName":"Carol","socialSecurityNumber":"000-00-0000"})"},
      {"Key", "sshKey", R"({"fingerprint":"SHA256:fp","privateKey":"PRIVATE","publicKey":"ssh-ed25519 AAAA"})"},
      {"Sha1", "totp.issuer", R"("ACME Co")"},
      {"Sha1", "totp.accountName", R"("john@example.com")"},
      {"Sha1", "totp.secret", "\"" + std::string(kSeed20) + "\""},
      {"Sha256", "totp.issuer", "<none>"},  // no issuer given: none written
      {"Sha512", "totp.period", "60"},
      {"Bare", "totp.digits", "6"},
  };
  for (const Field& f : fields) {
    EXPECT_EQ(items.reveal(f.item, f.path), f.want) << f.item << " " << f.path;
  }
  // The RFC 6238 codes of the test seeds (the period-60 one a step later).
  EXPECT_EQ(items.code("Sha1", 59), "94287082");
  EXPECT_EQ(items.code("Sha256", 59), "46119246");
  // 119 / 60 and 59 / 30 both round down to 1, so this code comes from the same counter as the
  // others.
  EXPECT_EQ(items.code("Sha512", 119), "90693936");
  // The same seed and time as Sha1 with six digits in place of eight: the last six of 94287082.
  EXPECT_EQ(items.code("Bare", 59), "287082");

  const JsonValue organization = result_of(send(request("organization.list", with_session(handle))));
  const JsonArray& folders = *organization.find("organization")->find("folders")->as_array();
  // Has to stop here on a mismatch, because the lines below read the first element.
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(text_member(folders[0], "id"), folder_id);
  EXPECT_EQ(text_member(folders[0], "name"), "Work");
}

using ImportRoundTrip = EmptyTableTest;

TEST_F(ImportRoundTrip, EachFormatThroughTheExportsAndASavedVault) {
  // The document goes in as a JSON object, not as a quoted string.
  const JsonValue created =
      result_of(send(request("vault.create", R"({"plaintext":)" + std::string(kEmptyVault) + R"(,"password":"pw"})")));
  const std::string handle = text_member(created, "sessionHandle");

  std::vector<std::string> item_ids;
  std::string folder_id;
  // Read from the session instead of assumed, then counted up by one for each source: every import
  // here commits exactly once.
  std::uint64_t revision = session_revision(handle);
  for (const Source& source : kSources) {
    SCOPED_TRACE(source.text);
    const JsonValue result = result_of(send(import_request(handle, source.format, source.text)));
    EXPECT_EQ(*result.find("changed"), JsonValue(true));
    EXPECT_EQ(to_json_text(*result.find("stats")).view(), source.stats);
    const JsonArray& added = *result.find("affectedItemIds")->as_array();
    const JsonArray& folders = *result.find("addedFolderIds")->as_array();
    ASSERT_EQ(added.size(), source.items);
    ASSERT_EQ(folders.size(), source.folders);
    for (const JsonValue& id : added) item_ids.emplace_back(id.as_string()->view());
    // Only the second source adds a folder. Without the check the third, which adds none, would
    // read the first element of an empty array.
    if (!folders.empty()) folder_id = std::string(folders[0].as_string()->view());
    EXPECT_EQ(*result.find("summary")->find("revision"), JsonValue(++revision));
    // The total so far, not this import's share: 2, then 7, then 11.
    EXPECT_EQ(*result.find("summary")->find("itemCount"), JsonValue(std::uint64_t{item_ids.size()}));
  }
  expect_imported(handle, item_ids, folder_id);

  const JsonValue saved = result_of(send(request("vault.prepareSave", with_session(handle))));
  // The saved text is embedded as a JSON string, so json_literal has to quote and escape it. The
  // password is the one given to vault.create.
  const JsonValue unlocked = result_of(
      send(request("vault.unlock", R"({"encryptedVault":)" + json_literal(text_member(saved, "encryptedVault")) +
                                       R"(,"password":"pw"})")));
  const std::string reopened = text_member(unlocked, "sessionHandle");
  // The same identifiers are expected as before the save, so items and folder must keep theirs
  // through it.
  expect_imported(reopened, item_ids, folder_id);

  // In the reopened vault the logins with addresses are duplicates now.
  const std::uint64_t at = session_revision(reopened);
  const std::string document = document_text(reopened);
  // The expected statistics stand beside each source; the source's own statistics and counts are
  // not read here. The second source gives Shop without its folder, notes, favourite mark and
  // custom fields, and it is a duplicate all the same.
  const std::pair<Source, std::string_view> again[] = {
      {kSources[0], R"({"conflicts":0,"duplicates":2,"imported":0,"skipped":1,"totalRows":3})"},
      {{"bitwarden-json", kShopAgain, "", 0, 0},
       R"({"conflicts":0,"duplicates":1,"imported":0,"skipped":0,"totalRows":1})"},
  };
  for (const auto& [source, stats] : again) {
    const std::string reply = send(import_request(reopened, source.format, source.text));
    EXPECT_EQ(member(reply, "changed"), "false") << reply;
    EXPECT_EQ(member(reply, "affectedItemIds"), "[]");
    EXPECT_EQ(member(reply, "addedFolderIds"), "[]");
    EXPECT_EQ(member(reply, "stats"), stats);
  }
  EXPECT_EQ(session_revision(reopened), at);
  EXPECT_EQ(document_text(reopened), document);

  // Another password for a saved login: a conflict copy beside it.
  const JsonValue conflict = result_of(
      send(import_request(reopened, "google-csv",
                          "name,url,username,password,note\nMail,https://mail.example.com/inbox,alice,changed,\n")));
  EXPECT_EQ(*conflict.find("changed"), JsonValue(true));
  // The copy is counted under conflicts and not under imported, although it adds an item and
  // commits once.
  EXPECT_EQ(to_json_text(*conflict.find("stats")).view(),
            R"({"conflicts":1,"duplicates":0,"imported":0,"skipped":0,"totalRows":1})");
  const JsonArray& copies = *conflict.find("affectedItemIds")->as_array();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(session_revision(reopened), at + 1);
  const Items after(reopened);
  EXPECT_EQ(after.id("Mail (Imported)"), copies[0].as_string()->view());
  EXPECT_EQ(after.reveal("Mail (Imported)", "password"), R"("changed")");
  EXPECT_EQ(after.reveal("Mail", "password"), R"("csv-pass-1")");
  // Thirteen characters: the opening quote of the JSON text and the twelve of "Imported on ". What
  // follows them is not compared.
  EXPECT_EQ(after.reveal("Mail (Imported)", "notes").substr(0, 13), R"("Imported on )");
}

}  // namespace
}  // namespace tolvane::platform
